/*
 * Tests PathSearch, which keeps an ordered folder list and returns the first folder holding a
 * file, and findConfigFile, which checks one configured folder. A fake PathAPI answers fileExists
 * from a fixed set and records every path it was asked about, which shows which folders were
 * looked into. The recording logger compares the level, line and message of each record PathSearch
 * writes. Folders that are not absolute or still hold a $( token stay in the list but are never
 * looked into.
 */
#include "framework/ConfigFileLookup.h"
#include "framework/PathSearch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Vorlund::PathAPI;
using Vorlund::PathSearch;

// A file system of named files; remembers every path it was asked about.
class FakePathAPI : public PathAPI {
 public:
  explicit FakePathAPI(std::set<std::wstring> files) : files_(std::move(files)) {}
  bool fileExists(const std::wstring& path) override {
    asked.push_back(path);
    return files_.count(path) != 0;
  }
  std::vector<std::wstring> asked;

 private:
  std::set<std::wstring> files_;
};

struct Record {
  std::uint32_t level;
  std::uint32_t line;
  std::wstring message;
};

std::vector<Record> PathSearchRecords() {
  std::vector<Record> records;
  for (const test::LoggedRecord& record : test::TestLog().Records()) {
    // Every record must come from PathSearch; the fixture clears the log before each test.
    EXPECT_EQ(record.sourceFile, L"PathSearch");
    records.push_back({record.level, record.line, record.message});
  }
  return records;
}

void ExpectRecords(const std::vector<Record>& expected) {
  const std::vector<Record> actual = PathSearchRecords();
  // Counts come first, so a missing or extra record fails before any fields are compared.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].level, expected[i].level) << i;
    EXPECT_EQ(actual[i].line, expected[i].line) << i;
    EXPECT_EQ(actual[i].message, expected[i].message) << i;
  }
}

class PathSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { test::TestLog().Clear(); }
};

TEST_F(PathSearchTest, KeepsTheFoldersInInsertionOrderWithDuplicates) {
  PathSearch search(std::make_shared<FakePathAPI>(std::set<std::wstring>{}));
  search.addPath(L"C:\\a");
  search.addPaths({L"C:\\b", L"relative", L"C:\\a"});
  // An empty list adds nothing but still logs its entry.
  search.addPaths({});
  search.addPath(L"$(Vessary.InstallDir)");
  // Macros are stored unexpanded, and duplicates are kept in call order.
  EXPECT_EQ(search.getPaths(),
            (std::vector<std::wstring>{L"C:\\a", L"C:\\b", L"relative", L"C:\\a", L"$(Vessary.InstallDir)"}));
  ExpectRecords({{1, 55, L"Entering addPath"},
                 {1, 49, L"Entering addPaths"},
                 {1, 49, L"Entering addPaths"},
                 {1, 55, L"Entering addPath"},
                 {1, 43, L"Entering getPaths"}});
}

TEST_F(PathSearchTest, ReturnsTheFirstFolderThatHoldsTheFile) {
  auto files = std::make_shared<FakePathAPI>(std::set<std::wstring>{L"C:\\a\\m.dll", L"C:\\b\\m.dll"});
  PathSearch search(files);
  search.addPaths({L"C:\\a", L"C:\\b"});
  test::TestLog().Clear();

  std::wstring folder;
  ASSERT_TRUE(search.findFilePath(L"m.dll", folder));
  EXPECT_EQ(folder, L"C:\\a");
  // The search stops at the first hit; C:\b is never asked.
  EXPECT_EQ(files->asked, (std::vector<std::wstring>{L"C:\\a\\m.dll"}));
  ExpectRecords({{1, 61, L"Entering findFilePath for file m.dll"},
                 {1, 78, L"Entering checkIfExists for C:\\a\\m.dll"},
                 {1, 95, L"File exists"},
                 {1, 68, L"File found at path C:\\a. Returning success."}});
}

TEST_F(PathSearchTest, ReportsAFileThatIsNowhereAndLeavesTheFolderAlone) {
  auto files = std::make_shared<FakePathAPI>(std::set<std::wstring>{L"C:\\c\\other.dll"});
  PathSearch search(files);
  // m.dll exists nowhere; the one file the fake holds has another name in a folder not in the
  // list.
  search.addPaths({L"C:\\a\\", L"\\\\server\\share"});
  test::TestLog().Clear();

  std::wstring folder = L"untouched";
  EXPECT_FALSE(search.findFilePath(L"m.dll", folder));
  EXPECT_EQ(folder, L"untouched");
  // A folder ending in a backslash is joined as it stands.
  EXPECT_EQ(files->asked, (std::vector<std::wstring>{L"C:\\a\\\\m.dll", L"\\\\server\\share\\m.dll"}));
  ExpectRecords({{1, 61, L"Entering findFilePath for file m.dll"},
                 {1, 78, L"Entering checkIfExists for C:\\a\\\\m.dll"},
                 {2, 98, L"File does not exist."},
                 {1, 78, L"Entering checkIfExists for \\\\server\\share\\m.dll"},
                 {2, 98, L"File does not exist."},
                 {2, 72, L"File not found."}});
}

TEST_F(PathSearchTest, EmptyListFindsNothing) {
  PathSearch search(std::make_shared<FakePathAPI>(std::set<std::wstring>{}));
  std::wstring folder;
  EXPECT_FALSE(search.findFilePath(L"m.dll", folder));
  // On failure the output keeps its value, here empty.
  EXPECT_TRUE(folder.empty());
}

// The current folder must never decide which library is loaded: a folder that is not absolute, or that still holds
// a macro whose value was missing, is never looked into, even when a file of that name lies beneath it.
const std::vector<std::wstring> kUnusableFolders = {
    L"",
    L"modules",
    L".",
    L"..\\bin",
    L"C:",
    L"C:modules",
    L"\\rooted\\on\\current\\drive",
    L"$(Vessary.InstallDir)",
    L"$(Vessary.InstallDir)\\bin",
    L"C:\\$(Vessary.InstallDir)\\bin",
};

TEST_F(PathSearchTest, SkipsFoldersThatAreNotAbsolute) {
  const std::vector<std::wstring>& unusable = kUnusableFolders;
  std::set<std::wstring> files;
  // The fake does hold m.dll under each unusable folder, so only the rule, not a miss, can keep
  // the search from returning one of them.
  for (const std::wstring& folder : unusable) files.insert(folder + L"\\m.dll");
  files.insert(L"D:\\found\\m.dll");
  auto fake = std::make_shared<FakePathAPI>(files);
  PathSearch search(fake);
  search.addPaths(unusable);
  search.addPath(L"D:\\found");
  test::TestLog().Clear();

  std::wstring folder;
  ASSERT_TRUE(search.findFilePath(L"m.dll", folder));
  EXPECT_EQ(folder, L"D:\\found");
  EXPECT_EQ(fake->asked, (std::vector<std::wstring>{L"D:\\found\\m.dll"}));

  std::vector<Record> expected = {{1, 61, L"Entering findFilePath for file m.dll"}};
  // One skip warning per unusable folder, in list order, before the lookup in D:\found.
  for (const std::wstring& skipped : unusable) {
    expected.push_back(
        {2, 64, L"Skipping search path " + skipped + L": not an absolute folder, or a macro in it was not expanded."});
  }
  expected.push_back({1, 78, L"Entering checkIfExists for D:\\found\\m.dll"});
  expected.push_back({1, 95, L"File exists"});
  expected.push_back({1, 68, L"File found at path D:\\found. Returning success."});
  ExpectRecords(expected);

  // The configured list itself is kept as it was given.
  EXPECT_EQ(search.getPaths().size(), unusable.size() + 1);
}

// A folder that the configuration names directly (a library's binary_path or config_path) is checked with
// checkIfExists alone: the same rule holds there.
TEST_F(PathSearchTest, CheckIfExistsRefusesWhatTheSearchSkips) {
  std::vector<std::wstring> paths;
  for (const std::wstring& folder : kUnusableFolders) {
    // Joined to a file name, the drive alone makes an absolute path.
    if (folder != L"C:") paths.push_back(folder + L"\\m.dll");
  }
  auto fake = std::make_shared<FakePathAPI>(std::set<std::wstring>(paths.begin(), paths.end()));
  PathSearch search(fake);
  for (const std::wstring& path : paths) {
    test::TestLog().Clear();
    EXPECT_FALSE(search.checkIfExists(path)) << path;
    ExpectRecords({{1, 78, L"Entering checkIfExists for " + path},
                   {2, 82, L"Refusing path " + path + L": not an absolute path, or a macro in it was not expanded."}});
  }
  EXPECT_TRUE(fake->asked.empty()) << "a refused path is never looked up";
}

TEST_F(PathSearchTest, AConfiguredFolderTakesTheSameRule) {
  auto search = std::make_shared<PathSearch>(std::make_shared<FakePathAPI>(
      std::set<std::wstring>{L"cfg\\bus.cfg", L"$(Vessary.InstallDir)\\bus.cfg", L"C:\\cfg\\bus.cfg"}));
  std::wstring path = L"untouched";
  // The relative and the macro folder are refused although the fake holds files at both joined
  // paths, and path keeps its value.
  EXPECT_EQ(Vorlund::findConfigFile(search, L"cfg", L"bus.cfg", path), MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(Vorlund::findConfigFile(search, L"$(Vessary.InstallDir)", L"bus.cfg", path), MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(path, L"untouched");
  EXPECT_EQ(Vorlund::findConfigFile(search, L"C:\\cfg", L"bus.cfg", path), MODULE_STATUS_SUCCESS);
  // On success the output is the folder, a backslash and the file name.
  EXPECT_EQ(path, L"C:\\cfg\\bus.cfg");
}

TEST_F(PathSearchTest, AcceptsEveryAbsoluteForm) {
  const std::vector<std::wstring> absolute = {L"C:\\a", L"c:/a", L"\\\\server\\share\\a", L"\\\\?\\C:\\a", L"C:\\"};
  for (const std::wstring& folder : absolute) {
    auto fake = std::make_shared<FakePathAPI>(std::set<std::wstring>{folder + L"\\m.dll"});
    PathSearch search(fake);
    search.addPath(folder);
    std::wstring found;
    EXPECT_TRUE(search.findFilePath(L"m.dll", found)) << folder;
    EXPECT_EQ(found, folder);
  }
}

// findFilePath asks through the overridable existence test.
class ListedFiles : public PathSearch {
 public:
  // Answers in place of any PathAPI; only C:\b holds the file.
  bool checkIfExists(const std::wstring& path) override {
    asked.push_back(path);
    return path == L"C:\\b\\m.dll";
  }
  std::vector<std::wstring> asked;
};

TEST_F(PathSearchTest, FindsThroughTheOverridableExistenceTest) {
  ListedFiles search;
  search.addPaths({L"C:\\a", L"C:\\b", L"C:\\c"});
  std::wstring folder;
  ASSERT_TRUE(search.findFilePath(L"m.dll", folder));
  EXPECT_EQ(folder, L"C:\\b");
  // C:\c is never asked, since the search stopped at C:\b.
  EXPECT_EQ(search.asked, (std::vector<std::wstring>{L"C:\\a\\m.dll", L"C:\\b\\m.dll"}));
}

TEST_F(PathSearchTest, WithoutAFileSystemGivenItUsesTheRealOne) {
  const test::ScratchFolder scratch(L"pathsearch");
  const std::wstring& folder = scratch.Path();
  std::ofstream((folder + L"\\m.dll").c_str()) << "x";
  // A folder whose name looks like a library file.
  ASSERT_TRUE(::CreateDirectoryW((folder + L"\\sub.dll").c_str(), nullptr));

  // With a null PathAPI, PathSearch checks the real file system.
  PathSearch search(nullptr);
  search.addPath(folder);
  std::wstring found;
  EXPECT_TRUE(search.findFilePath(L"m.dll", found));
  EXPECT_EQ(found, folder);
  // A folder of that name is not a file.
  EXPECT_FALSE(search.checkIfExists(folder + L"\\sub.dll"));
}

}  // namespace
