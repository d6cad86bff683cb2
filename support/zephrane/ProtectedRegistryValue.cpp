/*
 * Wraps a value in a self-checking registry blob. A header holds the magic bytes, a format
 * version, the payload length, the caller's stored type and an MD5 digest, followed by the payload
 * as scrambled by RegValueCipher. packProtectedBlob builds the blob, unpackProtectedBlob checks
 * and unscrambles it, and readProtectedBlob fetches a binary value from an open key and hands it
 * to unpackProtectedBlob. The digest covers the whole blob with its own field zeroed.
 */
#include "support/zephrane/ProtectedRegistryValue.h"

#include "support/zephrane/Md5.h"
#include "support/zephrane/RegValueCipher.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace ProtectedRegistryValue {

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'S', 'R', 'G'};
constexpr std::size_t kDigestOffset = offsetof(ProtectedValueHeader, digest);
constexpr std::size_t kDigestSize = sizeof(ProtectedValueHeader::digest);
// Most blobs fit here; a larger one is read again into a buffer of the size the registry reports.
constexpr DWORD kFirstReadSize = 256;
// A value that keeps growing between two reads is given up after this many attempts.
constexpr int kReadAttempts = 8;

// Header fields are little-endian regardless of host order, here and in WriteU32.
std::uint32_t ReadU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void WriteU32(std::uint8_t* bytes, std::uint32_t value) {
  for (int index = 0; index < 4; ++index) bytes[index] = static_cast<std::uint8_t>(value >> (8 * index));
}

}  // namespace

std::uint32_t packProtectedBlob(const std::uint8_t* payload, std::uint32_t n, DWORD storedType,
                                std::uint8_t* destination, std::uint32_t capacity) {
  // The first test keeps kHeaderSize + n from wrapping round before it is compared with capacity.
  if (destination == nullptr || n > std::numeric_limits<std::uint32_t>::max() - kHeaderSize ||
      capacity < kHeaderSize + n) {
    return ERROR_INSUFFICIENT_BUFFER;
  }
  const std::uint32_t total = kHeaderSize + n;
  // ComputeMd5 takes an int32 length, so a larger blob cannot be digested.
  if (total > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return kScrambleFailed;

  RegValueCipher cipher;
  cipher.Initialise();
  if (!cipher.Scramble(payload, destination + kHeaderSize, n)) return kScrambleFailed;
  std::memcpy(destination, kMagic, sizeof(kMagic));
  WriteU32(destination + offsetof(ProtectedValueHeader, version), kVersion);
  WriteU32(destination + offsetof(ProtectedValueHeader, length), n);
  WriteU32(destination + offsetof(ProtectedValueHeader, storedType), storedType);
  // The digest field is zero while the digest is computed, matching how unpackProtectedBlob checks
  // it.
  std::memset(destination + kDigestOffset, 0, kDigestSize);
  std::uint8_t digest[kDigestSize] = {};
  if (ComputeMd5(destination, static_cast<std::int32_t>(total), digest, kDigestSize) != 0) return kScrambleFailed;
  std::memcpy(destination + kDigestOffset, digest, kDigestSize);
  return ERROR_SUCCESS;
}

std::uint32_t unpackProtectedBlob(std::uint8_t* blob, std::uint32_t blobSize, DWORD* storedType, std::uint8_t* data,
                                  DWORD* size) {
  if (blob == nullptr || blobSize < kHeaderSize ||
      blobSize > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return ERROR_INVALID_DATA;
  }
  std::uint8_t stored[kDigestSize];
  std::memcpy(stored, blob + kDigestOffset, kDigestSize);
  // The digest is checked before any header field is trusted; the field is zeroed for the check
  // and restored afterwards, so the blob is returned as it came whatever the result.
  std::memset(blob + kDigestOffset, 0, kDigestSize);
  const bool intact = CompareMd5(blob, static_cast<std::int32_t>(blobSize), stored, kDigestSize) == 0;
  std::memcpy(blob + kDigestOffset, stored, kDigestSize);
  if (!intact) return ERROR_INVALID_DATA;
  const std::uint32_t length = ReadU32(blob + offsetof(ProtectedValueHeader, length));
  // The length field must cover exactly the bytes after the header; 64-bit arithmetic keeps a huge
  // length from wrapping into a match.
  if (static_cast<std::uint64_t>(length) + kHeaderSize != blobSize) return ERROR_INVALID_DATA;
  if (std::memcmp(blob, kMagic, sizeof(kMagic)) != 0) return ERROR_INVALID_DATA;

  if (storedType != nullptr) *storedType = ReadU32(blob + offsetof(ProtectedValueHeader, storedType));
  // *size is read as the caller's capacity and then replaced by the payload length, also when
  // ERROR_MORE_DATA is returned, so the caller learns how much to provide.
  const DWORD capacity = size != nullptr ? *size : 0;
  if (size != nullptr) *size = length;
  // A null data makes the call a query for type and size only.
  if (data == nullptr) return ERROR_SUCCESS;
  if (capacity < length) return ERROR_MORE_DATA;
  RegValueCipher cipher;
  cipher.Initialise();
  if (!cipher.Unscramble(blob + kHeaderSize, data, length)) return kUnscrambleFailed;
  return ERROR_SUCCESS;
}

std::uint32_t readProtectedBlob(HKEY key, const char* valueName, DWORD* storedType, std::uint8_t* data, DWORD* size) {
  std::uint8_t firstBuffer[kFirstReadSize];
  std::unique_ptr<std::uint8_t[]> largeBuffer;
  std::uint8_t* blob = firstBuffer;
  DWORD blobSize = sizeof(firstBuffer);
  DWORD type = REG_NONE;
  LONG result = ::RegQueryValueExA(key, valueName, nullptr, &type, blob, &blobSize);
  // On ERROR_MORE_DATA the registry puts the needed size in blobSize, and each retry reads into a
  // new buffer of that size; reset frees the previous one. After kReadAttempts reads in all, a
  // remaining ERROR_MORE_DATA is returned as it stands.
  for (int attempt = 1; result == ERROR_MORE_DATA && attempt < kReadAttempts; ++attempt) {
    largeBuffer.reset(new (std::nothrow) std::uint8_t[blobSize]);
    if (!largeBuffer) return ERROR_OUTOFMEMORY;
    blob = largeBuffer.get();
    result = ::RegQueryValueExA(key, valueName, nullptr, &type, blob, &blobSize);
  }
  if (result != ERROR_SUCCESS) return static_cast<std::uint32_t>(result);
  // Only REG_BINARY values are accepted; the caller's type travels in the header.
  if (type != REG_BINARY) return ERROR_INVALID_DATA;
  return unpackProtectedBlob(blob, blobSize, storedType, data, size);
}

}  // namespace ProtectedRegistryValue
