/*
 * Exercises the folder, file and library helpers on the real file system, in a scratch folder made
 * fresh for each fixture test and removed with its contents afterwards. Tests make files and
 * folders with plain Win32 calls, call the helper under test and check both its result and what is
 * left on disk. The DLL search test runs a separate probe program and reads its exit code as bits.
 */
#include "support/zephrane/ProcessHelpers.h"

#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

// A folder of the test's own under the temporary folder, removed with everything in it afterwards.
class ProcessHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.emplace(L"helpers"); }
  // A test may have entered the folder: leave it so that it can be removed.
  void TearDown() override { ::SetCurrentDirectoryW(L"C:\\"); }

  const std::wstring& Root() const { return folder_->Path(); }
  std::wstring Path(const std::wstring& relative) const { return folder_->PathOf(relative); }

  static void WriteFile(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    // The handle closes at the end of the function, leaving an empty file with the given
    // attributes.
    Zephrane::UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr));
    ASSERT_TRUE(file.valid());
  }

  static bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  // Emplaced in SetUp; as a member it is destroyed after TearDown has left the folder.
  std::optional<test::ScratchFolder> folder_;
};

TEST_F(ProcessHelpersTest, FileAndFolderTests) {
  WriteFile(Path(L"file.txt"));
  EXPECT_TRUE(isFile(Path(L"file.txt").c_str()));
  EXPECT_FALSE(isDirectory(Path(L"file.txt").c_str()));
  EXPECT_TRUE(isDirectory(Root().c_str()));
  EXPECT_FALSE(isFile(Root().c_str()));
  // A null pointer, an empty string and a missing path all answer false to both questions.
  for (const wchar_t* nothing : {static_cast<const wchar_t*>(nullptr), L"", L"C:\\no\\such\\thing"}) {
    EXPECT_FALSE(isFile(nothing));
    EXPECT_FALSE(isDirectory(nothing));
  }
}

TEST_F(ProcessHelpersTest, CreateDirectoryPathReportsEachOutcome) {
  std::uint32_t error = 1;
  // An existing folder counts as success, yet the error reports 183 rather than 0.
  EXPECT_TRUE(createDirectoryPath(Root().c_str(), &error));
  EXPECT_EQ(error, 183u);

  EXPECT_FALSE(createDirectoryPath(L"", &error));
  EXPECT_EQ(error, 87u);
  EXPECT_FALSE(createDirectoryPath(nullptr, nullptr));

  // All three levels are made in one call, and success on fresh folders sets the error to 0.
  EXPECT_TRUE(createDirectoryPath(Path(L"a\\b\\c").c_str(), &error));
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(isDirectory(Path(L"a\\b\\c").c_str()));
}

TEST_F(ProcessHelpersTest, CreateDirectoryPathResolvesRelativePathsAgainstTheCurrentFolder) {
  ASSERT_TRUE(::SetCurrentDirectoryW(Root().c_str()));
  std::uint32_t error = 1;
  // Relative names, of one level or several, land under the current folder set above.
  EXPECT_TRUE(createDirectoryPath(L"logs", &error));
  EXPECT_TRUE(isDirectory(Path(L"logs").c_str()));
  EXPECT_TRUE(createDirectoryPath(L"nested\\logs", &error));
  EXPECT_TRUE(isDirectory(Path(L"nested\\logs").c_str()));

  // A path that begins with a backslash stands on the current folder's drive.
  const std::wstring onDrive = Root().substr(2) + L"\\rooted";
  EXPECT_TRUE(createDirectoryPath(onDrive.c_str(), &error));
  EXPECT_TRUE(isDirectory(Path(L"rooted").c_str()));
}

TEST_F(ProcessHelpersTest, CreateDirectoryPathNeverPutsAUncPathOnALocalDrive) {
  ASSERT_TRUE(::SetCurrentDirectoryW(Root().c_str()));
  std::uint32_t error = 0;
  // From a local current folder a UNC path fails with 82, and nothing named noserver appears on
  // the drive root or in the current folder.
  EXPECT_FALSE(createDirectoryPath(L"\\\\noserver\\share\\folder", &error));
  EXPECT_EQ(error, 82u);
  EXPECT_FALSE(Exists(Root().substr(0, 2) + L"\\noserver"));
  EXPECT_FALSE(Exists(Path(L"noserver")));
}

TEST_F(ProcessHelpersTest, CreateDirectoryPathRefusesAPathThatDoesNotFitInsteadOfCuttingIt) {
  // Ten-character segments are added until the path exceeds MAX_PATH + 10.
  std::wstring longPath = Root() + L"\\";
  while (longPath.size() < MAX_PATH + 10) longPath += L"abcdefghi\\";
  std::uint32_t error = 0;
  EXPECT_FALSE(createDirectoryPath(longPath.c_str(), &error));
  EXPECT_EQ(error, 206u);
  // The length is refused before even the first segment is created.
  EXPECT_FALSE(isDirectory(Path(L"abcdefghi").c_str())) << "nothing of a refused path may be created";
}

TEST_F(ProcessHelpersTest, AFileWhereAFolderShouldBeIsAFailure) {
  WriteFile(Path(L"taken"));
  // Unlike an existing folder, an existing file gives 183 here and makes createDirectoryPath fail
  // with 82.
  EXPECT_EQ(createDirectoryRecursive(Path(L"taken").c_str()), 183u);
  EXPECT_EQ(createDirectoryRecursive(Path(L"taken\\below").c_str()), 183u) << "its parent could not be made";
  std::uint32_t error = 0;
  EXPECT_FALSE(createDirectoryPath(Path(L"taken").c_str(), &error));
  EXPECT_EQ(error, 82u);
  EXPECT_TRUE(isFile(Path(L"taken").c_str()));

  // createDirectoryRecursive returns the code itself, 0 on success, rather than a bool.
  EXPECT_EQ(createDirectoryRecursive(Path(L"made\\in\\steps").c_str()), 0u);
  EXPECT_TRUE(isDirectory(Path(L"made\\in\\steps").c_str()));
  EXPECT_EQ(createDirectoryRecursive(nullptr), 87u);
  EXPECT_EQ(createDirectoryRecursive(L""), 87u);
}

TEST_F(ProcessHelpersTest, DeleteDirectoryContentsByPattern) {
  const std::wstring pattern = Path(L"*.tmp");
  EXPECT_FALSE(deleteDirectoryContents(pattern.c_str(), false)) << "no match";

  WriteFile(Path(L"plain.tmp"));
  WriteFile(Path(L"readonly.tmp"), FILE_ATTRIBUTE_READONLY);
  WriteFile(Path(L"keep.log"));
  ASSERT_TRUE(::CreateDirectoryW(Path(L"folder.tmp").c_str(), nullptr));
  WriteFile(Path(L"folder.tmp\\inner.tmp"));

  EXPECT_TRUE(deleteDirectoryContents(pattern.c_str(), false));
  EXPECT_FALSE(Exists(Path(L"plain.tmp")));
  EXPECT_FALSE(Exists(Path(L"readonly.tmp")));
  EXPECT_TRUE(Exists(Path(L"keep.log")));
  EXPECT_TRUE(Exists(Path(L"folder.tmp\\inner.tmp"))) << "folders stay without recurse";

  // With recurse, the matching folder goes along with its contents.
  EXPECT_TRUE(deleteDirectoryContents(pattern.c_str(), true));
  EXPECT_FALSE(Exists(Path(L"folder.tmp")));

  // Null, empty, the dot names and a pattern with no folder part all yield false, even with
  // recurse.
  for (const wchar_t* refused : {static_cast<const wchar_t*>(nullptr), L"", L".", L"..", L"*.tmp"}) {
    EXPECT_FALSE(deleteDirectoryContents(refused, true));
  }
}

TEST_F(ProcessHelpersTest, RemoveDirectoryTreeRemovesReadOnlyTrees) {
  const std::wstring tree = Path(L"tree");
  ASSERT_TRUE(createDirectoryPath((tree + L"\\x\\y").c_str(), nullptr));
  WriteFile(tree + L"\\x\\y\\deep.txt", FILE_ATTRIBUTE_READONLY);
  WriteFile(tree + L"\\top.txt", FILE_ATTRIBUTE_READONLY);
  ::SetFileAttributesW((tree + L"\\x").c_str(), FILE_ATTRIBUTE_READONLY);

  // Read-only files and the read-only folder x do not stop removal, and the scratch folder above
  // survives.
  EXPECT_TRUE(removeDirectoryTree(tree.c_str()));
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(isDirectory(Root().c_str()));

  EXPECT_FALSE(removeDirectoryTree(L".."));
  EXPECT_FALSE(removeDirectoryTree(L"."));
  EXPECT_FALSE(removeDirectoryTree(Path(L"missing").c_str()));
}

TEST_F(ProcessHelpersTest, RemovingATreeNeverEntersAFolderLink) {
  const std::wstring target = Path(L"target");
  ASSERT_TRUE(::CreateDirectoryW(target.c_str(), nullptr));
  WriteFile(target + L"\\precious.txt");
  const std::wstring tree = Path(L"tree");
  ASSERT_TRUE(::CreateDirectoryW(tree.c_str(), nullptr));
  const std::wstring link = tree + L"\\link";
  // Creating a folder link can need a privilege or developer mode, so the test is skipped where it
  // fails.
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "folder links are not available here, error " << ::GetLastError();
  }
  // Confirms a link was made rather than a plain folder.
  ASSERT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  // The link is removed with the tree, but the file in its target stays.
  EXPECT_TRUE(removeDirectoryTree(tree.c_str()));
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(target + L"\\precious.txt"));
}

TEST(ProcessHelpers, GetModuleDirectoryAndNameSplitsTheProgramPath) {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory;
  std::wstring fileName;
  ASSERT_TRUE(getModuleDirectoryAndName(nullptr, directory, false, fileName));
  // With false the directory has no trailing backslash, so joining with one rebuilds the program
  // path.
  EXPECT_EQ(directory + L"\\" + fileName, path);
  EXPECT_EQ(fileName, L"support_tests.exe");

  std::wstring withBackslash;
  ASSERT_TRUE(getModuleDirectoryAndName(nullptr, withBackslash, true, fileName));
  EXPECT_EQ(withBackslash, directory + L"\\");
}

TEST(ProcessHelpers, LoadSystemLibraryLoadsFromTheSystemFolderOnly) {
  wchar_t systemFolder[MAX_PATH] = {};
  ::GetSystemDirectoryW(systemFolder, MAX_PATH);

  // Neither the folder in the argument nor the altered-search flag changes where the library comes
  // from: the check below expects the system folder.
  Zephrane::UniqueModule advapi(LoadSystemLibrary(L"C:\\other\\advapi32.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  ASSERT_TRUE(advapi.valid());
  wchar_t loadedFrom[MAX_PATH] = {};
  ::GetModuleFileNameW(advapi.get(), loadedFrom, MAX_PATH);
  EXPECT_EQ(_wcsicmp(loadedFrom, (std::wstring(systemFolder) + L"\\advapi32.dll").c_str()), 0) << loadedFrom;

  EXPECT_EQ(LoadSystemLibrary(nullptr), nullptr);
  EXPECT_EQ(LoadSystemLibrary(L"support_tests.exe"), nullptr) << "the program's own folder is not searched";
}

// The probe's report (DllSearchProbe.cpp): the libraries it loaded by bare name, and whether the restriction
// reported success.
constexpr DWORD kProgramFolderLoaded = 1;
constexpr DWORD kCurrentFolderLoaded = 2;
constexpr DWORD kSystemFolderLoaded = 4;
constexpr DWORD kRestricted = 8;

// In a process of its own: the restriction cannot be undone, and this program loads libraries of the build folder.
TEST_F(ProcessHelpersTest, InitSecureDllLoadingKeepsTheProgramAndCurrentFoldersOutOfTheSearch) {
  // Copied under a new name into the scratch folder, whose quoted path the probe receives after
  // the mode word.
  ASSERT_TRUE(::CopyFileW((test::BinaryFolder() + L"\\DllSearchProbeLibrary.dll").c_str(),
                          Path(L"DllSearchProbeCurrent.dll").c_str(), FALSE));
  // The leading space separates the path from the mode word; the quotes keep a path with spaces as
  // one argument.
  const std::wstring currentFolder = L" \"" + Root() + L"\"";

  // Without the restriction both libraries are found where they stand.
  const test::ProcessResult unrestricted = test::RunDeliverable(L"dll_search_probe.exe", L"default" + currentFolder);
  ASSERT_TRUE(unrestricted.started) << "CreateProcessW error " << unrestricted.startError;
  // 1 | 2 | 4 = 7: all three libraries load and the restriction bit stays clear.
  EXPECT_EQ(unrestricted.exitCode, kProgramFolderLoaded | kCurrentFolderLoaded | kSystemFolderLoaded);

  const test::ProcessResult restricted = test::RunDeliverable(L"dll_search_probe.exe", L"restricted" + currentFolder);
  ASSERT_TRUE(restricted.started) << "CreateProcessW error " << restricted.startError;
  // 8 | 4 = 12: only the system-folder library loads and the restriction reported success.
  EXPECT_EQ(restricted.exitCode, kRestricted | kSystemFolderLoaded);
}

}  // namespace
