/*
 * Gives a test sole control of the install-folder registry value. The constructor and the
 * destructor delete the value, so each test starts and ends without it, and `path_` is built
 * before that first delete. `SetText` and `SetDword` write through `Set`, which opens the key for
 * writing on each call. `Text` reads the value back without an instance.
 */
#include "tests/corvane/InstallDirValue.h"

#include "common/SharedConstants.h"
#include "support/zephrane/UniqueHandles.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Drops only one trailing backslash, so "A\\B\\" becomes "A\\B". An empty constant stays empty.
std::wstring KeyPath() {
  std::wstring path = Corvane::kCorvaneRegistryKey;
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

// The delete's result is ignored, so a value that is already missing is no failure.
InstallDirValue::InstallDirValue() : path_(HKEY_LOCAL_MACHINE, KeyPath()) {
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), Corvane::kInstallDirValue.c_str());
}

InstallDirValue::~InstallDirValue() {
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), Corvane::kInstallDirValue.c_str());
}

void InstallDirValue::SetText(DWORD type, const std::wstring& text) const {
  // The size counts the NUL, so a 5-character text is stored as 12 bytes.
  Set(type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void InstallDirValue::SetDword(DWORD value) const { Set(REG_DWORD, &value, sizeof(value)); }

// Any failure yields an empty text, as does a non-REG_SZ value or one longer than the MAX_PATH
// buffer.
std::wstring InstallDirValue::Text() {
  wchar_t text[MAX_PATH] = {};
  DWORD size = sizeof(text);
  const LSTATUS status = ::RegGetValueW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), Corvane::kInstallDirValue.c_str(),
                                        RRF_RT_REG_SZ, nullptr, text, &size);
  return status == ERROR_SUCCESS ? text : std::wstring();
}

void InstallDirValue::Set(DWORD type, const void* data, DWORD size) const {
  Zephrane::UniqueHkey key;
  // A failed ASSERT here returns from `Set` only, not from the test. The test still runs on after
  // it, with the failure recorded.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, KEY_SET_VALUE, key.put()), ERROR_SUCCESS);
  ASSERT_EQ(
      ::RegSetValueExW(key.get(), Corvane::kInstallDirValue.c_str(), 0, type, static_cast<const BYTE*>(data), size),
      ERROR_SUCCESS);
}

}  // namespace test
