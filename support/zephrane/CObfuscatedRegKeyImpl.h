#pragma once

#include "support/zephrane/CRegKeyImpl.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>

namespace Zephrane {

// A registry key whose values are all stored protected: each one is a REG_BINARY blob holding a header, an MD5
// digest and the payload scrambled with the registry-value key. Text payloads are UTF-8. Only QueryValue and
// SetValue differ from the plain key, so every typed read and write of the base handles protected blobs; opening,
// creating, enumeration, deletion and key security are those of the plain key. Value names pass through the system
// ANSI code page.
class CObfuscatedRegKeyImpl : public internal::CRegKeyImpl {
 public:
  // The stored type goes to type; size is the capacity of data on entry and the bytes delivered (or needed, with
  // 234) on return. REG_SZ and REG_MULTI_SZ payloads arrive as UTF-16, converted within the payload; other types as
  // stored. data null is the size query. 87 when type and size are both null; 13 for a value that is not REG_BINARY
  // or a blob that fails its checks; 6001 when unscrambling fails; 14 out of memory. A REG_MULTI_SZ buffer that is
  // too small is zero-filled, other buffers are left untouched.
  std::uint32_t QueryValue(const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size) override;
  // Stores data as a protected blob. REG_SZ: UTF-16 text read within size bytes up to its NUL; REG_MULTI_SZ: a list
  // read within size bytes; other types: the size bytes as they are. 87 for null data or size 0; 8 out of memory for
  // the blob; 6000 when scrambling or the digest fails. Nothing is written on failure.
  std::uint32_t SetValue(const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size) override;
};

}  // namespace Zephrane
