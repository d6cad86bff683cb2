#include "framework/PathHelpers.h"
#include "support/zephrane/OSInfoProxy.h"
#include "support/zephrane/UniqueHandles.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vorlund::PathHelpers;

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
    auto* buffer = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return buffer;
  }
};

PathHelpers HelpersWith(const std::wstring& installDir, std::uint32_t platform = 1) {
  return PathHelpers(std::make_shared<FakeShlObj>(), std::make_shared<FakeOSInfo>(platform),
                     std::make_shared<FakeRegistry>(installDir));
}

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
  EXPECT_EQ(program.folder.substr(1, 2), L":\\");
}

// Text that is not a known token is copied as it stands.
TEST(PathHelpers, LeavesEverythingButKnownTokensAsWritten) {
  const ProgramPath program = TheProgram();
  PathHelpers helpers = HelpersWith(L"");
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
  EXPECT_EQ(Expanded(helpers, L"$$(App.Name)"), L"$" + program.name);
}

TEST(PathHelpers, ReadsTheInstallFolderFromTheRegistry) {
  auto registry = std::make_shared<FakeRegistry>(L"D:\\Vessary");
  PathHelpers helpers(nullptr, std::make_shared<FakeOSInfo>(1), registry);
  EXPECT_EQ(Expanded(helpers, L"$(Vessary.InstallDir)\\Quorlink.dll"), L"D:\\Vessary\\Quorlink.dll");
  EXPECT_EQ(registry->calls, 1);
}

TEST(PathHelpers, KeepsTheInstallFolderMacroWhenTheValueIsMissing) {
  PathHelpers helpers = HelpersWith(L"");
  EXPECT_EQ(Expanded(helpers, L"$(Vessary.InstallDir)\\Quorlink.dll"), L"$(Vessary.InstallDir)\\Quorlink.dll");
}

TEST(PathHelpers, DoesNotExpandAnExpansionAgain) {
  PathHelpers helpers = HelpersWith(L"C:\\$(App.Name)");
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
  PathHelpers helpers(std::make_shared<FakeShlObj>(), nullptr, std::make_shared<FakeRegistry>(L""));
  EXPECT_EQ(Expanded(helpers, L"bin\\$(OS.Platform)\\"), L"bin\\x64\\");
}

struct KnownFolder {
  const wchar_t* token;
  const GUID* id;
};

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
  const Zephrane::UniqueCoTaskMemory owner(path);
  return SUCCEEDED(result) && path != nullptr ? std::wstring(path) : std::wstring();
}

TEST(PathHelpers, ExpandsTheShellsKnownFolders) {
  PathHelpers helpers(nullptr, std::make_shared<FakeOSInfo>(1), std::make_shared<FakeRegistry>(L""));
  for (const KnownFolder& folder : kKnownFolders) {
    const std::wstring shell = ShellFolder(*folder.id);
    ASSERT_FALSE(shell.empty()) << folder.token;
    EXPECT_EQ(Expanded(helpers, std::wstring(folder.token) + L"\\x"), shell + L"\\x") << folder.token;
    EXPECT_NE(shell.back(), L'\\');
  }
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_ProgramData)"), L"C:\\ProgramData");
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_ProgramFiles)"), L"C:\\Program Files");
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_ProgramFilesX86)"), L"C:\\Program Files (x86)");
  // Known folders the table does not name stay as written.
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_Windows)"), L"$(FOLDERID_Windows)");
}

TEST(PathHelpers, AsksEachKnownFolderByItsIdentifierAndKeepsTheTokenOnFailure) {
  for (const KnownFolder& folder : kKnownFolders) {
    auto shell = std::make_shared<FakeShlObj>();
    shell->folders = {{folder.id, L"X:\\answer"}};
    PathHelpers helpers(shell, std::make_shared<FakeOSInfo>(1), std::make_shared<FakeRegistry>(L""));
    std::wstring text;
    for (const KnownFolder& token : kKnownFolders) text += token.token;
    std::wstring expected;
    for (const KnownFolder& token : kKnownFolders) expected += token.id == folder.id ? L"X:\\answer" : token.token;
    EXPECT_EQ(Expanded(helpers, text), expected) << folder.token;
    EXPECT_EQ(shell->flagsSeen, std::vector<std::uint32_t>(std::size(kKnownFolders), 0u));
    EXPECT_EQ(shell->tokensSeen, std::vector<HANDLE>(std::size(kKnownFolders), nullptr));
  }
}

TEST(PathHelpers, AnEmptyKnownFolderKeepsTheToken) {
  auto shell = std::make_shared<FakeShlObj>();
  shell->folders = {{&FOLDERID_Profile, L""}};
  PathHelpers helpers(shell, std::make_shared<FakeOSInfo>(1), std::make_shared<FakeRegistry>(L""));
  EXPECT_EQ(Expanded(helpers, L"$(FOLDERID_Profile)"), L"$(FOLDERID_Profile)");
}

}  // namespace
