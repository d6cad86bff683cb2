#pragma once

#include <cstdint>

// MD5 over a byte range, with the checks the protected-value code relies on. Both refuse a null pointer, a length
// of 0 or below, and a digest size other than 16.

// Writes the 16-byte digest and returns 0; -1 on refusal, with digest untouched.
std::int32_t ComputeMd5(const void* data, std::int32_t length, std::uint8_t* digest, std::int32_t digestSize);

// 0 when the digest of data equals the 16 expected bytes; -1 when it differs or on refusal.
std::int32_t CompareMd5(const void* data, std::int32_t length, const std::uint8_t* expected, std::int32_t expectedSize);
