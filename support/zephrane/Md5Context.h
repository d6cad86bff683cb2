#pragma once

#include <cstddef>
#include <cstdint>

// MD5 message digest (RFC 1321): Initialise, any number of Update calls, Finish. The one implementation of the digest
// in the code base; ComputeMd5 and CompareMd5 are built on it.
class Md5Context {
 public:
  static constexpr std::size_t kDigestSize = 16;

  Md5Context() { Initialise(); }

  void Initialise();
  void Update(const void* data, std::size_t length);
  // Writes the 16-byte digest and starts the context afresh.
  void Finish(std::uint8_t digest[kDigestSize]);

  // One call: -1 when data or digest is null or length is 0, else writes the digest and returns 0.
  static int Digest(const void* data, std::uint32_t length, std::uint8_t digest[kDigestSize]);

 private:
  void Transform(const std::uint8_t block[64]);

  std::uint32_t state_[4] = {};
  std::uint64_t bitCount_ = 0;
  std::uint8_t buffer_[64] = {};
};
