/*
 * Wraps Md5Context::Digest with argument checks and reports 0 or -1; CompareMd5 hashes the data
 * through ComputeMd5 and compares the result byte by byte with an expected digest.
 */
#include "support/zephrane/Md5.h"

#include "support/zephrane/Md5Context.h"

#include <cstring>

std::int32_t ComputeMd5(const void* data, std::int32_t length, std::uint8_t* digest, std::int32_t digestSize) {
  // A zero or negative length is rejected, so empty data cannot be hashed here.
  if (data == nullptr || digest == nullptr || length <= 0 ||
      digestSize != static_cast<std::int32_t>(Md5Context::kDigestSize))
    return -1;
  return Md5Context::Digest(data, static_cast<std::uint32_t>(length), digest) == 0 ? 0 : -1;
}

std::int32_t CompareMd5(const void* data, std::int32_t length, const std::uint8_t* expected,
                        std::int32_t expectedSize) {
  if (expected == nullptr || expectedSize != static_cast<std::int32_t>(Md5Context::kDigestSize)) return -1;
  std::uint8_t actual[Md5Context::kDigestSize] = {};
  if (ComputeMd5(data, length, actual, sizeof(actual)) != 0) return -1;
  // A mismatch and a failure to hash both give -1.
  return std::memcmp(actual, expected, sizeof(actual)) == 0 ? 0 : -1;
}
