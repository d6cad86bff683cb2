// The module libraries built on the module base (the two deliverables and tests/probemodule), loaded as the host
// loads one.
#include "common/ModuleContract.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ChildTest.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const std::wstring kProbeFile = L"ProbeModule.dll";

// The RVA-addressed data of a loaded image.
template <typename T>
const T* At(HMODULE image, DWORD rva) {
  return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(image) + rva);
}

const IMAGE_DATA_DIRECTORY& Directory(HMODULE image, int entry) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = At<IMAGE_NT_HEADERS64>(image, static_cast<DWORD>(dos->e_lfanew));
  return nt->OptionalHeader.DataDirectory[entry];
}

std::vector<std::string> ExportedNames(HMODULE image) {
  std::vector<std::string> names;
  const IMAGE_DATA_DIRECTORY& directory = Directory(image, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (directory.Size == 0) return names;
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(image, directory.VirtualAddress);
  const DWORD* nameRvas = At<DWORD>(image, exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.emplace_back(At<char>(image, nameRvas[i]));
  return names;
}

std::vector<std::string> ImportedLibraries(HMODULE image) {
  std::vector<std::string> libraries;
  const IMAGE_DATA_DIRECTORY& directory = Directory(image, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (directory.Size == 0) return libraries;
  for (const auto* import = At<IMAGE_IMPORT_DESCRIPTOR>(image, directory.VirtualAddress); import->Name != 0; ++import) {
    std::string name = At<char>(image, import->Name);
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    libraries.push_back(name);
  }
  return libraries;
}

// The text of a manifest resource; empty when the image has none under that identifier.
std::string ManifestText(HMODULE image, WORD id) {
  HRSRC resource = ::FindResourceW(image, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (resource == nullptr) return std::string();
  HGLOBAL loaded = ::LoadResource(image, resource);
  if (loaded == nullptr) return std::string();
  return std::string(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(image, resource));
}

class ModuleLibraryTest : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  void SetUp() override {
    library_.reset(::LoadLibraryW((test::BinaryFolder() + L"\\" + GetParam()).c_str()));
    ASSERT_TRUE(library_) << "LoadLibraryW error " << ::GetLastError();
  }

  template <typename Function>
  Function Resolve(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library_.get(), name)));
  }

  Zephrane::UniqueModule library_;
};

TEST_P(ModuleLibraryTest, ExportsExactlyTheNineModuleFunctions) {
  std::vector<std::string> names = ExportedNames(library_.get());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"DestroyModule",       "DirectMessage",    "GetModuleVersionNum",
                                             "GetModuleVersionStr", "InitializeModule", "NewModule",
                                             "StartModule",         "StopModule",       "UninitializeModule"};
  EXPECT_EQ(names, expected);
}

TEST_P(ModuleLibraryTest, ImportsNoCompilerRuntimeLibrary) {
  const std::vector<std::string> imports = ImportedLibraries(library_.get());
  EXPECT_FALSE(imports.empty());
  for (const std::string& library : imports) {
    EXPECT_EQ(library.find("libstdc++"), std::string::npos) << library;
    EXPECT_EQ(library.find("libgcc"), std::string::npos) << library;
    EXPECT_EQ(library.find("libwinpthread"), std::string::npos) << library;
  }
}

TEST_P(ModuleLibraryTest, VersionExports) {
  const auto versionText = Resolve<const char* (*)()>("GetModuleVersionStr");
  const auto versionNumber = Resolve<std::uint32_t (*)()>("GetModuleVersionNum");
  ASSERT_NE(versionText, nullptr);
  ASSERT_NE(versionNumber, nullptr);
  EXPECT_STREQ(versionText(), "1.1.0");
  EXPECT_EQ(versionNumber(), 1001000u);
}

INSTANTIATE_TEST_SUITE_P(Libraries, ModuleLibraryTest,
                         ::testing::Values(L"Harvelt.dll", L"Corvaner.dll", L"ProbeModule.dll"));

// The shipped module libraries carry their manifest twice, under the identifiers 1 and 2, named after their file.
TEST(ShippedModuleLibraryTest, CarriesItsManifestUnderOneAndTwo) {
  for (const wchar_t* file : {L"Harvelt.dll", L"Corvaner.dll"}) {
    SCOPED_TRACE(testing::Message() << file);
    const Zephrane::UniqueModule image(::LoadLibraryExW((test::BinaryFolder() + L"\\" + file).c_str(), nullptr,
                                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(image) << "LoadLibraryExW error " << ::GetLastError();
    const std::string narrowFile(file, file + std::wcslen(file));
    for (const WORD id : {1, 2}) {
      const std::string manifest = ManifestText(image.get(), id);
      EXPECT_NE(manifest.find("name=\"" + narrowFile + "\""), std::string::npos) << "manifest " << id;
      EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << "manifest " << id;
    }
    EXPECT_TRUE(ManifestText(image.get(), 3).empty());
  }
}

// The library's own process logger carries the identity that its entry point set: the group "Corvane" and the
// library's own module handle, whose file name each file-log line names. The story needs a new copy of the library,
// and each new copy takes one of the process's TLS indexes for good (README, "Building here and on Windows"): it runs
// in a child process of its own, so that this program can be repeated in one process as often as wanted.
TEST(ModuleLibraryLoggingProcessTest, TheLibraryLogsAsItselfInTheCorvaneGroup) {
  EXPECT_TRUE(
      test::PassesInChildProcess(L"ModuleLibraryLoggingTest.DISABLED_TheLibraryLogsAsItselfInTheCorvaneGroup"));
}

class ModuleLibraryLoggingTest : public ::testing::Test {
 protected:
  test::ScopedFileLogging fileLogging_;
};

TEST_F(ModuleLibraryLoggingTest, DISABLED_TheLibraryLogsAsItselfInTheCorvaneGroup) {
  {
    Zephrane::UniqueModule library(::LoadLibraryW((test::BinaryFolder() + L"\\" + kProbeFile).c_str()));
    ASSERT_TRUE(library);
    const auto newModule =
        reinterpret_cast<NewModuleFunction>(reinterpret_cast<void*>(::GetProcAddress(library.get(), "NewModule")));
    ASSERT_NE(newModule, nullptr);
    EXPECT_EQ(newModule(nullptr), MODULE_STATUS_INVALID_PARAMETER);
  }

  const std::vector<test::FileLogRecord> records = test::ReadFileLog(L"Corvane", L"modulebase_tests");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].levelName, L"Error");
  EXPECT_EQ(records[0].moduleName, kProbeFile);
  EXPECT_EQ(records[0].sourceFile, L"ModuleExports");
  EXPECT_EQ(records[0].function, L"NewModule");
  EXPECT_EQ(records[0].line, 37u);
  EXPECT_EQ(records[0].message, L"Invalid handle address.");
}

}  // namespace
