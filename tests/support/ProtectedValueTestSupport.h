#pragma once

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <bcrypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<std::uint8_t>;

// The platform's own MD5 (CNG), as an independent check of the code under test. Empty on failure.
inline Bytes PlatformMd5(const void* data, std::size_t length) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) return {};
  Bytes digest(16);
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  if (ok) {
    ok = ::BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(length), 0) == 0 &&
         ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
    ::BCryptDestroyHash(hash);
  }
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok ? digest : Bytes{};
}

// A registry key of the test's own, HKCU\Software\CorvaneTests\<unique>, created in SetUp and deleted with its
// whole tree in TearDown.
class ScratchKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    path_ = L"Software\\CorvaneTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(counter++) +
            L"_" + Widen(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(),
                                nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    key_.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
  }

  static std::wstring Widen(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
  }

  // The raw value as the registry holds it.
  Bytes RawValue(const wchar_t* name, DWORD* type = nullptr, const wchar_t* subKey = nullptr) const {
    Zephrane::UniqueHkey key;
    if (::RegOpenKeyExW(key_.get(), subKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
    DWORD size = 0;
    DWORD valueType = 0;
    if (::RegQueryValueExW(key.get(), name, nullptr, &valueType, nullptr, &size) != ERROR_SUCCESS) return {};
    Bytes bytes(size);
    if (::RegQueryValueExW(key.get(), name, nullptr, &valueType, bytes.data(), &size) != ERROR_SUCCESS) return {};
    bytes.resize(size);
    if (type != nullptr) *type = valueType;
    return bytes;
  }

  void PutRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) const {
    ASSERT_EQ(::RegSetValueExW(key_.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  void PutRaw(const wchar_t* name, DWORD type, const Bytes& bytes) const {
    PutRaw(name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  }

  std::wstring path_;
  Zephrane::UniqueHkey key_;
};

}  // namespace test
