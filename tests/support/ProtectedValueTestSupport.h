#pragma once

#include "support/zephrane/ProtectedRegistryValue.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/RegistryScratchKey.h"

#include <bcrypt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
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

// Blobs worked out with a separate implementation of the key stream, the combiner and MD5: the DWORD 1, the text
// "abc" (its payload in any ANSI code page and in UTF-8 alike), and the list "a", "bc".
inline const Bytes kDwordOneBlob = {0x4b, 0x53, 0x52, 0x47, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                    0x04, 0x00, 0x00, 0x00, 0x5e, 0x2d, 0x32, 0x88, 0xd3, 0xce, 0x4d, 0x39,
                                    0x3f, 0x27, 0x85, 0xd5, 0x80, 0xe5, 0x25, 0x98, 0x4d, 0x72, 0x28, 0x14};
inline const Bytes kAbcTextBlob = {0x4b, 0x53, 0x52, 0x47, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                   0x01, 0x00, 0x00, 0x00, 0x4c, 0x3a, 0x67, 0x86, 0xcd, 0x8b, 0x42, 0x98,
                                   0x40, 0x29, 0x92, 0xed, 0x36, 0xcc, 0x99, 0x3b, 0xad, 0x70, 0x09, 0xf3};
inline const Bytes kMultiStringBlob = {0x4b, 0x53, 0x52, 0x47, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07,
                                       0x00, 0x00, 0x00, 0xe5, 0xa6, 0x29, 0xae, 0xe6, 0xf2, 0x7d, 0x18, 0xd9, 0x09,
                                       0xd8, 0x6a, 0x78, 0x2a, 0x9b, 0x56, 0xad, 0xd2, 0x2a, 0xf3, 0xf1, 0xd0};

// A UTF-16 multi-string: each string with its NUL, then the closing NUL.
inline std::wstring List(std::initializer_list<const wchar_t*> strings) {
  std::wstring list;
  for (const wchar_t* text : strings) {
    list += text;
    list += L'\0';
  }
  list += L'\0';
  return list;
}

inline DWORD ByteSize(const std::wstring& text) { return static_cast<DWORD>(text.size() * sizeof(wchar_t)); }

// The blob of a payload, built by the code under test.
inline Bytes PackBlob(const Bytes& payload, DWORD type) {
  Bytes blob(ProtectedRegistryValue::kHeaderSize + payload.size());
  EXPECT_EQ(ProtectedRegistryValue::packProtectedBlob(payload.data(), static_cast<std::uint32_t>(payload.size()), type,
                                                      blob.data(), static_cast<std::uint32_t>(blob.size())),
            0u);
  return blob;
}

// Checks a blob with the code under test: its code, the stored type and (when payload is given) the clear payload.
// The blob itself must come through unchanged.
inline std::uint32_t Unpack(Bytes blob, DWORD* type, Bytes* payload) {
  DWORD size = 0;
  std::uint32_t result = ProtectedRegistryValue::unpackProtectedBlob(
      blob.data(), static_cast<std::uint32_t>(blob.size()), type, nullptr, &size);
  if (result != 0 || payload == nullptr) return result;
  payload->assign(size, 0);
  const Bytes before = blob;
  result = ProtectedRegistryValue::unpackProtectedBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), type,
                                                       payload->data(), &size);
  EXPECT_EQ(blob, before);
  return result;
}

// Gives a changed blob a digest that matches it again, so that only the other checks can refuse it.
inline void Redigest(Bytes& blob) {
  std::memset(blob.data() + 16, 0, 16);
  const Bytes digest = PlatformMd5(blob.data(), blob.size());
  ASSERT_EQ(digest.size(), 16u);
  std::memcpy(blob.data() + 16, digest.data(), 16);
}

// A test with a registry key of its own below HKCU (see RegistryScratchKey), held open in key_ with full access.
class ScratchKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_ALL_ACCESS, key_.put()), ERROR_SUCCESS);
  }
  void TearDown() override { key_.reset(); }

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

  RegistryScratchKey scratch_{HKEY_CURRENT_USER, L"ProtectedValues"};
  // The scratch key's path below HKCU.
  const std::wstring path_ = scratch_.Path();
  Zephrane::UniqueHkey key_;
};

}  // namespace test
