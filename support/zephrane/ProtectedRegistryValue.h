#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>

// The registry form of a protected value: one REG_BINARY value holding a 32-byte header and the scrambled payload.
// The digest covers the whole blob with the digest field zeroed; it detects damage, not forgery (it is not keyed).
namespace ProtectedRegistryValue {

struct ProtectedValueHeader {
  std::uint8_t magic[4];  // "KSRG"
  std::uint32_t version;
  std::uint32_t length;      // payload bytes
  std::uint32_t storedType;  // registry type of the value before protection
  std::uint8_t digest[16];
};
static_assert(sizeof(ProtectedValueHeader) == 32, "the header is stored byte for byte");

constexpr std::uint32_t kHeaderSize = sizeof(ProtectedValueHeader);
constexpr std::uint32_t kVersion = 1;

// Codes of the protected-value code besides those of the registry API.
constexpr std::uint32_t kScrambleFailed = 6000;
constexpr std::uint32_t kUnscrambleFailed = 6001;

// Builds the blob of an n-byte payload into destination (32 + n bytes). 122 when capacity is below 32 + n (nothing
// written), 6000 when scrambling or the digest fails, else 0.
std::uint32_t packProtectedBlob(const std::uint8_t* payload, std::uint32_t n, DWORD storedType,
                                std::uint8_t* destination, std::uint32_t capacity);

// Checks a blob of blobSize bytes: 13 when it is shorter than the header, its digest, length or magic is wrong (the
// version and stored type are not checked). Delivers the stored type when asked. With size, *size is the capacity
// of data on entry and the payload length on return; with data, a capacity below the length gives 234 (data
// untouched), else the payload is unscrambled into data (6001 on failure). The digest field serves as work space
// during the check and is restored before the call returns.
std::uint32_t unpackProtectedBlob(std::uint8_t* blob, std::uint32_t blobSize, DWORD* storedType, std::uint8_t* data,
                                  DWORD* size);

// Reads the protected value valueName (ANSI name; null or empty: the default value) of key and unpacks it as
// unpackProtectedBlob does. Registry errors are returned as they come; 13 when the value is not REG_BINARY; 14 when
// a buffer for a large blob cannot be allocated.
std::uint32_t readProtectedBlob(HKEY key, const char* valueName, DWORD* storedType, std::uint8_t* data, DWORD* size);

}  // namespace ProtectedRegistryValue
