/*
 * Saves one registry value's type and bytes on construction and deletes it; on destruction writes
 * the saved bytes back with their type, or deletes the value again. Each operation opens the key
 * anew, creating it when missing.
 */
#include "tests/harness/ScopedRegistryValue.h"

#include "support/zephrane/UniqueHandles.h"

#include <gtest/gtest.h>

namespace test {

namespace {

Zephrane::UniqueHkey OpenKey(HKEY root, const std::wstring& path) {
  Zephrane::UniqueHkey key;
  // On failure the returned key is empty and the test goes on.
  EXPECT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(),
                              nullptr),
            ERROR_SUCCESS)
      << "cannot open the key of a scoped value";
  return key;
}

bool ReadValue(HKEY key, const std::wstring& name, DWORD& type, std::vector<BYTE>& data) {
  DWORD size = 0;
  // The first query gives only the size; the second reads the bytes into a buffer of that size.
  if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  data.assign(size, 0);
  return ::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
}

}  // namespace

ScopedRegistryValue::ScopedRegistryValue(HKEY root, const std::wstring& keyPath, const std::wstring& name)
    : root_(root), keyPath_(keyPath), name_(name) {
  const Zephrane::UniqueHkey key = OpenKey(root_, keyPath_);
  // A missing key or value leaves existed_ false, so the destructor only deletes.
  existed_ = key && ReadValue(key.get(), name_, savedType_, saved_);
  Remove();
}

ScopedRegistryValue::~ScopedRegistryValue() {
  if (existed_) {
    Set(savedType_, saved_.data(), static_cast<DWORD>(saved_.size()));
  } else {
    Remove();
  }
}

void ScopedRegistryValue::SetString(const std::wstring& text) const {
  // The size counts the ending null: "abc" is 4 characters, 8 bytes.
  Set(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void ScopedRegistryValue::Set(DWORD type, const void* data, DWORD size) const {
  const Zephrane::UniqueHkey key = OpenKey(root_, keyPath_);
  EXPECT_EQ(::RegSetValueExW(key.get(), name_.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void ScopedRegistryValue::Remove() const {
  const Zephrane::UniqueHkey key = OpenKey(root_, keyPath_);
  if (key) ::RegDeleteValueW(key.get(), name_.c_str());
}

std::optional<std::wstring> ScopedRegistryValue::String() const {
  const Zephrane::UniqueHkey key = OpenKey(root_, keyPath_);
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!key || !ReadValue(key.get(), name_, type, data) || type != REG_SZ) return std::nullopt;
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  // The text stops at the first null: 8 bytes holding "abc" and a null give 4 characters, cut to
  // 3.
  text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
  return text;
}

}  // namespace test
