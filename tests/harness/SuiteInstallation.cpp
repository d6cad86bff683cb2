#include "tests/harness/SuiteInstallation.h"

#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/UniqueHandles.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdio>

namespace test {
namespace {

const wchar_t* const kSuiteKeys[] = {L"Software\\Kestrane\\Velic", L"Software\\Kestrane\\Tovrin",
                                     L"Software\\Kestrane\\OemInfo"};
const wchar_t* const kSuiteFolders[] = {L"Kestrane\\Velic", L"Kestrane\\Tovrin"};

std::wstring programFilesFolder() {
  wchar_t folder[MAX_PATH] = {};
  EXPECT_TRUE(::SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAM_FILES, FALSE));
  return std::wstring(folder) + L"\\";
}

void makeFolders(const std::wstring& path) {
  for (std::size_t end = path.find(L'\\', 3); end != std::wstring::npos; end = path.find(L'\\', end + 1)) {
    ::CreateDirectoryW(path.substr(0, end).c_str(), nullptr);
  }
  ::CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

SuiteInstallation::SuiteInstallation() { Remove(); }

SuiteInstallation::~SuiteInstallation() { Remove(); }

void SuiteInstallation::SetValue(const std::wstring& keyPath, const wchar_t* name, DWORD type, const void* data,
                                 DWORD bytes) {
  Zephrane::UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                              nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
}

void SuiteInstallation::SetString(const std::wstring& keyPath, const wchar_t* name, const std::wstring& text) {
  SetValue(keyPath, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void SuiteInstallation::SetDword(const std::wstring& keyPath, const wchar_t* name, std::uint32_t value) {
  SetValue(keyPath, name, REG_DWORD, &value, sizeof(value));
}

void SuiteInstallation::WriteOemFile(const std::wstring& component, const std::wstring& buildKey,
                                     const std::string& text) {
  const std::wstring folder = programFilesFolder() + L"Kestrane\\" + component + L"\\oeminfo\\" + buildKey;
  makeFolders(folder);
  FILE* file = _wfopen((folder + L"\\VUDUR.ini").c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void SuiteInstallation::Remove() {
  for (const wchar_t* key : kSuiteKeys) {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
  }
  const std::wstring programFiles = programFilesFolder();
  for (const wchar_t* folder : kSuiteFolders) removeDirectoryTree((programFiles + folder).c_str());
  ::RemoveDirectoryW((programFiles + L"Kestrane").c_str());
}

}  // namespace test
