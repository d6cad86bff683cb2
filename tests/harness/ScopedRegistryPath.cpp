/*
 * Creates each prefix of a key path in turn, remembers the shortest one that did not exist before,
 * and deletes only that subtree when it goes.
 */
#include "tests/harness/ScopedRegistryPath.h"

#include "support/zephrane/UniqueHandles.h"

#include <gtest/gtest.h>

namespace test {

ScopedRegistryPath::ScopedRegistryPath(HKEY root, const std::wstring& path) : root_(root), path_(path) {
  std::size_t end = 0;
  // For Software\A\B the prefixes are Software, Software\A, then the whole path once find returns
  // npos, which also ends the loop.
  while (end != std::wstring::npos) {
    end = path_.find(L'\\', end + 1);
    const std::wstring prefix = path_.substr(0, end);
    Zephrane::UniqueHkey key;
    DWORD disposition = 0;
    const LSTATUS status = ::RegCreateKeyExW(root_, prefix.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             key.put(), &disposition);
    EXPECT_EQ(status, ERROR_SUCCESS) << "cannot create the key path";
    if (status != ERROR_SUCCESS) break;
    // Later prefixes lie below the first new one, so its tree holds every key this object created.
    if (disposition == REG_CREATED_NEW_KEY && firstCreated_.empty()) firstCreated_ = prefix;
  }
}

ScopedRegistryPath::~ScopedRegistryPath() {
  // Nothing is deleted when every key of the path existed before.
  if (firstCreated_.empty()) return;
  ::RegDeleteTreeW(root_, firstCreated_.c_str());
  ::RegDeleteKeyW(root_, firstCreated_.c_str());
}

void ScopedRegistryPath::SetDword(const std::wstring& relative, const wchar_t* name, std::uint32_t value) const {
  const std::wstring path = relative.empty() ? path_ : path_ + L"\\" + relative;
  Zephrane::UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(root_, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  const DWORD data = value;
  ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)),
            ERROR_SUCCESS);
}

}  // namespace test
