/*
 * Tests PathHelpers::expandMacros, which replaces $(...) tokens for the program path, the
 * platform, the shell's known folders and an install folder read from the registry. Fakes for the
 * registry, platform and shell fix those answers and record what was asked. Passing nullptr for
 * one of them makes the helpers use the real system, which several tests compare against. A token
 * is replaced only when written exactly and its value is found; everything else, the inserted
 * values included, is copied as it stands. The last fixture runs a copy of this program from a
 * path as long as MAX_PATH allows.
 */
#include "framework/PathHelpers.h"
#include "support/zephrane/OSInfoProxy.h"
#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/Latch.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorlund::PathHelpers;

// The running program's path, split the same four ways the App macros expand to.
struct ProgramPath {
  std::wstring path;    // C:\folder\framework_tests.exe
  std::wstring folder;  // C:\folder\ (with its backslash)
  std::wstring binary;  // framework_tests.exe
  std::wstring name;    // framework_tests
};

ProgramPath TheProgram() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  ProgramPath program;
  program.path.assign(buffer, length);
  const std::size_t slash = program.path.rfind(L'\\');
  program.folder = program.path.substr(0, slash + 1);
  program.binary = program.path.substr(slash + 1);
  program.name = program.binary.substr(0, program.binary.rfind(L'.'));
  return program;
}

// Answers only the Install Dir value under that exact key, and only when a non-empty folder was
// given; calls counts every query, matched or not.
class FakeRegistry : public Vorlund::RegistryAPI {
 public:
  explicit FakeRegistry(std::wstring installDir) : installDir_(std::move(installDir)) {}
  ModuleStatus getStringValue(const std::wstring& subKey, const std::wstring& valueName,
                              std::wstring& out) override {
    ++calls;
    if (subKey != L"SOFTWARE\\KESTRANE\\VESSARY" || valueName != L"Install Dir" || installDir_.empty()) {
      return MODULE_STATUS_UNSUCCESSFUL;
    }
    out = installDir_;
    return MODULE_STATUS_SUCCESS;
  }
  int calls = 0;

 private:
  std::wstring installDir_;
};

// Reports a fixed platform number so each number's mapping to a name can be checked.
class FakeOSInfo : public PathHelpers::OSInfo {
 public:
  explicit FakeOSInfo(std::uint32_t platform) : platform_(platform) {}
  std::uint32_t GetPlatform() override { return platform_; }

 private:
  std::uint32_t platform_;
};

// Known folders from a table; what it was asked is kept. A failing folder still hands out a buffer, as the shell
// may, for the caller to free.
class FakeShlObj : public Vorlund::ShlObjAPI {
 public:
  HRESULT getKnownFolderPath(const GUID& folder, std::uint32_t flags, HANDLE token, wchar_t** path) override {
    // Recorded on every call, found or not, so a test can check that each token was asked once,
    // with flags 0 and no token handle.
    flagsSeen.push_back(flags);
    tokensSeen.push_back(token);
    for (const auto& entry : folders) {
      if (::IsEqualGUID(*entry.first, folder)) {
        *path = Copy(entry.second);
        return S_OK;
      }
    }
    *path = Copy(L"failed");
    return E_FAIL;
  }
  std::vector<std::pair<const GUID*, std::wstring>> folders;
  std::vector<std::uint32_t> flagsSeen;
  std::vector<HANDLE> tokensSeen;

 private:
  static wchar_t* Copy(const std::wstring& text) {
    // CoTaskMemAlloc matches how shell paths are freed by the caller; size + 1 leaves room for the
    // terminator.
    auto* buffer = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return buffer;
  }
};

// Platform 1 is the value the helpers name x64.
PathHelpers HelpersWith(const std::wstring& installDir, std::uint32_t platform = 1) {
  return PathHelpers(std::make_shared<FakeShlObj>(), std::make_shared<FakeOSInfo>(platform),
                     std::make_shared<FakeRegistry>(installDir));
}

// Expansion is expected to report success even when nothing in the text was replaced.
std::wstring Expanded(PathHelpers& helpers, const std::wstring& text) {
  std::wstring inOut = text;
  EXPECT_TRUE(helpers.expandMacros(inOut));
  return inOut;
}

TEST(PathHelpers, ExpandsTheProgramPathMacros) {
  const ProgramPath program = TheProgram();
  PathHelpers helpers = HelpersWith(L"");
  EXPECT_EQ(Expanded(helpers, L"$(App.Folder)Harvelt.dll"), program.folder + L"Harvelt.dll");
  EXPECT_EQ(Expanded(helpers, L"$(App.Path)"), program.path);
  EXPECT_EQ(Expanded(helpers, L"$(App.Binary)"), program.binary);
  EXPECT_EQ(Expanded(helpers, L"$(App.Name)"), program.name);
  EXPECT_EQ(Expanded(helpers, L"$(App.Name)$(App.Name)"), program.name + program.name);
  EXPECT_EQ(Expanded(helpers, L"pre $(App.Name) mid $(App.Binary) post"),
            L"pre " + program.name + L" mid " + program.binary + L" post");
  // The folder begins with a drive letter and ":\", not a UNC prefix.
  EXPECT_EQ(program.folder.substr(1, 2), L":\\");
}

// Text that is not a known token is copied as it stands.
TEST(PathHelpers, LeavesEverythingButKnownTokensAsWritten) {
  const ProgramPath program = TheProgram();
  PathHelpers helpers = HelpersWith(L"");
  // Different case, unknown names, an unclosed or empty token, or a space before the parenthesis
  // or inside it: none of these is a token.
  const std::wstring unchanged[] = {
      L"",
      L"C:\\plain\\path",
      L"$(app.folder)",
      L"$(APP.NAME)",
      L"$(No.Such.Macro)\\x",
      L"$(",
      L"$(App.Name",
      L"$()",
      L"$ (App.Name)",
      L"$(App.Name )",
      L"$$(",
  };
  for (const std::wstring& text : unchanged) EXPECT_EQ(Expanded(helpers, text), text);
  // A token cannot hold '$', '(' or ')': only the inner one is a token here.
  EXPECT_EQ(Expanded(helpers, L"$($(App.Name))"), L"$(" + program.name + L")");
  // The first '$' is not followed by '(', so it is copied, and the second one starts the token.
  EXPECT_EQ(Expanded(helpers, L"$$(App.Name)"), L"$" + program.name);
}

// Where a token begins and ends when its characters are mixed with others; N stands for the program's name.
TEST(PathHelpers, ExpandsTokensAmongOddCharacters) {
  const std::wstring name = TheProgram().name;
  // Each N is replaced by the name and the search resumes past the inserted name, so an N inside
  // the name itself is never replaced again.
  const auto withName = [&name](std::wstring text) {
    for (std::size_t at = text.find(L'N'); at != std::wstring::npos; at = text.find(L'N', at + name.size())) {
      text.replace(at, 1, name);
    }
    return text;
  };
  // An unfinished "$(" never swallows a later token, a '(' without '$' starts nothing, and extra
  // ')' characters stay. The 23-character string is two 11-character tokens around one NUL, which
  // does not end the text; non-ASCII characters pass through.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"$(a$(App.Name)", L"$(a" + name},
      {L"$(a(App.Name)", L"$(a(App.Name)"},
      {L"$((App.Name)", L"$((App.Name)"},
      {L"$(App.Name$(App.Name)", L"$(App.Name" + name},
      {L"$()$(App.Name))", withName(L"$()N)")},
      {L"$(a)$(App.Name)", withName(L"$(a)N")},
      {L"((($(App.Name)))", withName(L"(((N))")},
      {std::wstring(L"$(App.Name)\0$(App.Name)", 23), withName(std::wstring(L"N\0N", 3))},
      {L"\u00E9\n$(App.Name)\U0001F600", withName(L"\u00E9\nN\U0001F600")},
  };
  PathHelpers helpers = HelpersWith(L"");
  for (const auto& [text, expanded] : cases) {
    EXPECT_EQ(Expanded(helpers, text), expanded) << testing::PrintToString(text);
  }
}

TEST(PathHelpers, ReadsTheInstallFolderFromTheRegistry) {
  auto registry = std::make_shared<FakeRegistry>(L"D:\\Vessary");
  // The shell is left null; this text holds no known-folder token.
  PathHelpers helpers(nullptr, std::make_shared<FakeOSInfo>(1), registry);
  EXPECT_EQ(Expanded(helpers, L"$(Vessary.InstallDir)\\Quorlink.dll"), L"D:\\Vessary\\Quorlink.dll");
  // The single token causes exactly one registry read.
  EXPECT_EQ(registry->calls, 1);
}

TEST(PathHelpers, KeepsTheInstallFolderMacroWhenTheValueIsMissing) {
  PathHelpers helpers = HelpersWith(L"");
  EXPECT_EQ(Expanded(helpers, L"$(Vessary.InstallDir)\\Quorlink.dll"), L"$(Vessary.InstallDir)\\Quorlink.dll");
}

TEST(PathHelpers, DoesNotExpandAnExpansionAgain) {
  PathHelpers helpers = HelpersWith(L"C:\\$(App.Name)");
  // The registry value holds a token, yet it stays literal: what is inserted is not scanned again.
  EXPECT_EQ(Expanded(helpers, L"$(Vessary.InstallDir)\\bin"), L"C:\\$(App.Name)\\bin");
}

TEST(PathHelpers, NamesThePlatform) {
  const std::pair<std::uint32_t, const wchar_t*> platforms[] = {
      {0, L"win32"}, {1, L"x64"}, {2, L"PlatformUnknown"}, {3, L"$(OS.Platform)"}, {0xFFFFFFFF, L"$(OS.Platform)"}};
  for (const auto& platform : platforms) {
    PathHelpers helpers = HelpersWith(L"", platform.first);
    EXPECT_EQ(Expanded(helpers, L"$(OS.Platform)"), platform.second) << platform.first;
  }
}

TEST(PathHelpers, ThePlatformOfThisSystemIsX64) {
  // With OSInfo null the helpers ask the running system, so this expects a 64-bit Windows.
  PathHelpers helpers(std::make_shared<FakeShlObj>(), nullptr, std::make_shared<FakeRegistry>(L""));
  EXPECT_EQ(Expanded(helpers, L"bin\\$(OS.Platform)\\"), L"bin\\x64\\");
}

struct KnownFolder {
  const wchar_t* token;
  const GUID* id;
};

// Every known-folder token the helpers expand, with the shell identifier it must map to; the tests
// below build texts from all thirteen.
const KnownFolder kKnownFolders[] = {
    {L"$(FOLDERID_Profile)", &FOLDERID_Profile},
    {L"$(FOLDERID_Desktop)", &FOLDERID_Desktop},
    {L"$(FOLDERID_Documents)", &FOLDERID_Documents},
    {L"$(FOLDERID_LocalAppDataLow)", &FOLDERID_LocalAppDataLow},
    {L"$(FOLDERID_LocalAppData)", &FOLDERID_LocalAppData},
    {L"$(FOLDERID_RoamingAppData)", &FOLDERID_RoamingAppData},
    {L"$(FOLDERID_ProgramData)", &FOLDERID_ProgramData},
    {L"$(FOLDERID_ProgramFiles)", &FOLDERID_ProgramFiles},
    {L"$(FOLDERID_ProgramFilesX64)", &FOLDERID_ProgramFilesX64},
    {L"$(FOLDERID_ProgramFilesX86)", &FOLDERID_ProgramFilesX86},
    {L"$(FOLDERID_ProgramFilesCommon)", &FOLDERID_ProgramFilesCommon},
    {L"$(FOLDERID_ProgramFilesCommonX64)", &FOLDERID_ProgramFilesCommonX64},
    {L"$(FOLDERID_ProgramFilesCommonX86)", &FOLDERID_ProgramFilesCommonX86},
};

// What the shell itself says, or empty when it has no such folder.
std::wstring ShellFolder(const GUID& id) {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
  // The owner frees the buffer whether or not the call succeeded.
  const Zephrane::UniqueCoTaskMemory owner(path);
  return SUCCEEDED(result) && path != nullptr ? std::wstring(path) : std::wstring();
}

TEST(PathHelpers, ExpandsTheShellsKnownFolders) {
  // With a null shell the values come from the real shell, which ShellFolder asks directly for
  // comparison.
  PathHelpers helpers(nullptr, std::make_shared<FakeOSInfo>(1), std::make_shared<FakeRegistry>(L""));
  for (const KnownFolder& folder : kKnownFolders) {
    const std::wstring shell = ShellFolder(*folder.id);
    ASSERT_FALSE(shell.empty()) << folder.token;
    EXPECT_EQ(Expanded(helpers, std::wstring(folder.token) + L"\\x"), shell + L"\\x") << folder.token;
    // Neither source ends the folder with a backslash, so a token is followed by one, as in "\x".
    EXPECT_NE(shell.back(), L'\\');
  }
  // These expect Windows on drive C: with the default folder names.
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_ProgramData)"), L"C:\\ProgramData");
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_ProgramFiles)"), L"C:\\Program Files");
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_ProgramFilesX86)"), L"C:\\Program Files (x86)");
  // Known folders the table does not name stay as written.
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_Windows)"), L"$(FOLDERID_Windows)");
}

TEST(PathHelpers, AsksEachKnownFolderByItsIdentifierAndKeepsTheTokenOnFailure) {
  for (const KnownFolder& folder : kKnownFolders) {
    auto shell = std::make_shared<FakeShlObj>();
    // Only this round's folder answers; every other request fails in the fake, which still hands
    // back a buffer that must not be inserted.
    shell->folders = {{folder.id, L"X:\\answer"}};
    PathHelpers helpers(shell, std::make_shared<FakeOSInfo>(1), std::make_shared<FakeRegistry>(L""));
    std::wstring text;
    for (const KnownFolder& token : kKnownFolders) text += token.token;
    std::wstring expected;
    // All thirteen tokens back to back, with only the one the fake knows replaced.
    for (const KnownFolder& token : kKnownFolders) expected += token.id == folder.id ? L"X:\\answer" : token.token;
    EXPECT_EQ(Expanded(helpers, text), expected) << folder.token;
    // One call per token, successful or not, each with flags 0 and a null token handle.
    EXPECT_EQ(shell->flagsSeen, std::vector<std::uint32_t>(std::size(kKnownFolders), 0u));
    EXPECT_EQ(shell->tokensSeen, std::vector<HANDLE>(std::size(kKnownFolders), nullptr));
  }
}

TEST(PathHelpers, AnEmptyKnownFolderKeepsTheToken) {
  auto shell = std::make_shared<FakeShlObj>();
  // The shell succeeds but gives an empty path, which counts as no value.
  shell->folders = {{&FOLDERID_Profile, L""}};
  PathHelpers helpers(shell, std::make_shared<FakeOSInfo>(1), std::make_shared<FakeRegistry>(L""));
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_Profile)"), L"$(FOLDERID_Profile)");
}

// Any thread may expand, also while other threads expand through the same object with the real collaborators.
TEST(PathHelpers, ExpandsOnManyThreadsAtOnce) {
  test::Watchdog watchdog;
  PathHelpers helpers;
  std::wstring text;
  for (const KnownFolder& folder : kKnownFolders) text += folder.token;
  text += L"|$(App.Path)|$(OS.Platform)|$(Vessary.InstallDir)";
  std::wstring expected = text;
  // The expected text comes from one expansion on this thread with the real collaborators, before
  // any worker starts.
  ASSERT_TRUE(helpers.expandMacros(expected));

  constexpr int kThreads = 8;
  // The latch releases all eight workers together so that their expansions overlap.
  test::Latch start(kThreads);
  // char, not bool: vector<bool> packs elements into shared words, so threads writing neighbouring
  // entries would race.
  std::vector<char> same(kThreads, 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      start.ArriveAndWait();
      bool allSame = true;
      // Up to 50 rounds per thread, stopping at the first failure or mismatch.
      for (int round = 0; round < 50 && allSame; ++round) {
        std::wstring inOut = text;
        allSame = helpers.expandMacros(inOut) && inOut == expected;
      }
      same[thread] = allSame;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int thread = 0; thread < kThreads; ++thread) EXPECT_TRUE(same[thread]) << thread;
}

}  // namespace

namespace {

// A copy of this test program in a folder whose path is as long as MAX_PATH allows. (Wine starts no program whose
// path is longer, so the cut path is shown through a stand-in for GetModuleFileNameW in ExecutablePathTest.)
constexpr wchar_t kReportVariable[] = L"CORVANE_PROGRAM_PATH_REPORT";

// Run only inside that copy: writes what the program path macros expand to into the file the parent names.
TEST(PathHelpersProgramPathCopy, DISABLED_ReportFromACopy) {
  wchar_t report[MAX_PATH] = {};
  // The parent names the report file through this variable; without it the test fails instead of
  // writing anywhere.
  ASSERT_NE(::GetEnvironmentVariableW(kReportVariable, report, MAX_PATH), 0u);
  PathHelpers helpers = HelpersWith(L"");
  // '|' separates the four expansions so the parent compares them as one string.
  std::wstring text = L"$(App.Folder)|$(App.Path)|$(App.Binary)|$(App.Name)";
  ASSERT_TRUE(helpers.expandMacros(text));
  Zephrane::UniqueFileHandle file(
      ::CreateFileW(report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid());
  DWORD written = 0;
  // Raw UTF-16 with no terminator or byte-order mark, which RunCopyIn reads back as wchar_t.
  ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
                          nullptr));
}

// Builds a chain of folders below a scratch root and runs this program from a copy placed at its
// end.
class PathHelpersProgramPath : public ::testing::Test {
 protected:
  void SetUp() override { root_.emplace(L"longpath"); }

  // Runs the copy and returns its report; empty when it could not be run.
  std::wstring RunCopyIn(const std::wstring& folder) {
    const std::wstring copy = folder + L"\\copy.exe";
    if (!::CopyFileW(TheProgram().path.c_str(), (L"\\\\?\\" + copy).c_str(), FALSE)) return L"copy failed";
    const std::wstring report = root_->PathOf(L"report.txt");
    ::DeleteFileW(report.c_str());
    ::SetEnvironmentVariableW(kReportVariable, report.c_str());
    // The child runs only the disabled reporting test and inherits the variable set just above.
    const test::ProcessResult run = test::RunProgram(
        copy,
        L"--gtest_brief=1 --gtest_also_run_disabled_tests "
        L"--gtest_filter=PathHelpersProgramPathCopy.DISABLED_ReportFromACopy");
    ::SetEnvironmentVariableW(kReportVariable, nullptr);
    if (!run.started) return L"start failed " + std::to_wstring(run.startError);
    if (run.timedOut) return L"timed out; where its threads stood:\n" + run.stacks;
    Zephrane::UniqueFileHandle file(
        ::CreateFileW(report.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return L"no report";
    // At most 2047 characters are read, so the last slot stays zero; read counts bytes, hence the
    // division by the character size.
    wchar_t buffer[2048] = {};
    DWORD read = 0;
    ::ReadFile(file.get(), buffer, sizeof(buffer) - sizeof(wchar_t), &read, nullptr);
    return std::wstring(buffer, read / sizeof(wchar_t));
  }

  // Folders below root_, at most 40 characters each, such that the copy's path has exactly `length` characters.
  std::wstring FolderForPathOf(std::size_t length) {
    // Nine characters: the backslash and copy.exe.
    const std::size_t fileLength = std::wstring(L"\\copy.exe").size();
    std::wstring folder = root_->Path();
    // Each round adds a backslash and a name of at most 40 characters until exactly nine
    // characters are left for the file part.
    while (folder.size() + fileLength < length) {
      const std::size_t missing = length - fileLength - folder.size();  // the backslash included
      // Never leave a single character for the next step: a name needs one besides its backslash.
      const std::size_t name = missing <= 41 ? missing - 1 : (missing == 42 ? 39 : 40);
      folder += L"\\" + std::wstring(name, L'd');
      ::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr);
    }
    return folder;
  }

  std::optional<test::ScratchFolder> root_;
};

TEST_F(PathHelpersProgramPath, TheLongestPathThatFitsIsSplit) {
  // 259 characters plus the terminator fill a MAX_PATH buffer exactly.
  const std::wstring folder = FolderForPathOf(MAX_PATH - 1);
  ASSERT_EQ(folder.size() + 9, static_cast<std::size_t>(MAX_PATH - 1));
  // App.Folder keeps its trailing backslash, and App.Name drops the extension.
  const std::wstring expected = folder + L"\\|" + folder + L"\\copy.exe|copy.exe|copy";
  EXPECT_EQ(RunCopyIn(folder), expected);
}

}  // namespace
