/*
 * Tests the MD5 helpers. ComputeMd5 and CompareMd5 take a signed length and a digest length that
 * must be 16, Md5Context hashes in pieces through Update and then Finish, and Md5Context::Digest
 * hashes a buffer at once. Each path is checked against known digests and against
 * test::PlatformMd5, including data fed in uneven chunks. Each refused argument tried here returns
 * -1.
 */
#include "support/zephrane/Md5.h"
#include "support/zephrane/Md5Context.h"
#include "tests/support/ProtectedValueTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

namespace {

using test::Bytes;

// Two lower-case hex digits per byte; pair holds the two digits plus snprintf's terminator.
std::string Hex(const std::uint8_t* digest) {
  std::string text;
  char pair[3];
  for (int index = 0; index < 16; ++index) {
    std::snprintf(pair, sizeof(pair), "%02x", digest[index]);
    text += pair;
  }
  return text;
}

// The only path here that can hash empty text, since both one-shot calls refuse a length of 0.
std::string ContextDigest(const std::string& text) {
  Md5Context context;
  context.Update(text.data(), text.size());
  std::uint8_t digest[16];
  context.Finish(digest);
  return Hex(digest);
}

// The test suite of RFC 1321.
TEST(Md5Test, MatchesTheRfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& entry : suite) {
    const std::string text = entry.text;
    EXPECT_EQ(ContextDigest(text), entry.digest) << '"' << text << '"';
    // Empty text is checked through the context alone, because the one-shot calls return -1 for
    // it.
    if (text.empty()) continue;
    std::uint8_t digest[16] = {};
    ASSERT_EQ(ComputeMd5(text.data(), static_cast<std::int32_t>(text.size()), digest, 16), 0);
    EXPECT_EQ(Hex(digest), entry.digest);
    ASSERT_EQ(Md5Context::Digest(text.data(), static_cast<std::uint32_t>(text.size()), digest), 0);
    EXPECT_EQ(Hex(digest), entry.digest);
  }
}

// Lengths around the 64-byte block and its 56-byte padding limit, fed whole and in uneven chunks.
TEST(Md5Test, AgreesWithThePlatformAcrossBlockBoundaries) {
  // A fixed seed gives the same data on every run, so a failure repeats.
  std::mt19937 random(7);
  // For example, 55 bytes plus the padding byte and the 8-byte length fill exactly one 64-byte
  // block, while 56 bytes need a second block.
  for (std::size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
    Bytes data(length);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    const Bytes expected = test::PlatformMd5(data.data(), data.size());
    ASSERT_EQ(expected.size(), 16u);

    std::uint8_t digest[16] = {};
    ASSERT_EQ(ComputeMd5(data.data(), static_cast<std::int32_t>(length), digest, 16), 0);
    EXPECT_EQ(Bytes(digest, digest + 16), expected) << length;

    Md5Context context;
    // Chunk sizes run 1, 4, 13, 40, 51, 14, 43 and so on (chunk * 3 % 70 + 1), so they cross block
    // boundaries at uneven points; min clips the last chunk to what is left.
    for (std::size_t offset = 0, chunk = 1; offset < length; offset += chunk, chunk = chunk * 3 % 70 + 1) {
      context.Update(data.data() + offset, std::min(chunk, length - offset));
    }
    context.Finish(digest);
    EXPECT_EQ(Bytes(digest, digest + 16), expected) << length;
  }
}

// A length of 0 or below, a null pointer, or a digest length other than 16 each return -1 without
// writing the digest, so it still equals the zeroed copy.
TEST(Md5Test, ComputeAndCompareRefuseBadArguments) {
  const char data[] = "payload";
  std::uint8_t digest[16] = {};
  std::uint8_t untouched[16] = {};
  for (std::int32_t length : {0, -1, -100}) {
    EXPECT_EQ(ComputeMd5(data, length, digest, 16), -1) << length;
  }
  EXPECT_EQ(ComputeMd5(nullptr, 7, digest, 16), -1);
  EXPECT_EQ(ComputeMd5(data, 7, nullptr, 16), -1);
  EXPECT_EQ(ComputeMd5(data, 7, digest, 15), -1);
  EXPECT_EQ(ComputeMd5(data, 7, digest, 17), -1);
  EXPECT_EQ(Bytes(digest, digest + 16), Bytes(untouched, untouched + 16));

  EXPECT_EQ(Md5Context::Digest(nullptr, 7, digest), -1);
  EXPECT_EQ(Md5Context::Digest(data, 0, digest), -1);
  EXPECT_EQ(Md5Context::Digest(data, 7, nullptr), -1);

  ASSERT_EQ(ComputeMd5(data, 7, digest, 16), 0);
  // CompareMd5 returns 0 only when the data's digest matches. A shorter or nonpositive length, a
  // null pointer, a digest length of 8 or one flipped bit each give -1.
  EXPECT_EQ(CompareMd5(data, 7, digest, 16), 0);
  EXPECT_EQ(CompareMd5(data, 6, digest, 16), -1);
  EXPECT_EQ(CompareMd5(data, 0, digest, 16), -1);
  EXPECT_EQ(CompareMd5(data, -7, digest, 16), -1);
  EXPECT_EQ(CompareMd5(nullptr, 7, digest, 16), -1);
  EXPECT_EQ(CompareMd5(data, 7, nullptr, 16), -1);
  EXPECT_EQ(CompareMd5(data, 7, digest, 8), -1);
  digest[15] ^= 1;
  EXPECT_EQ(CompareMd5(data, 7, digest, 16), -1);
}

}  // namespace
