/*
 * Checks ValueScrambler and RegValueCipher from outside, through small helpers that build a new
 * scrambler for every call, so each value is scrambled from the start of its key stream. The key
 * stream is compared with published RC4 vectors, and whole outputs with derived vectors. Further
 * tests cover bad keys, the fallback to the default key and round count, refused buffers, and
 * round trips for several round counts, in place too. The last test shows that RegValueCipher
 * refuses to scramble until Initialise has been called, and then matches the scrambler with the
 * registry key and one round.
 */
#include "support/zephrane/RegValueCipher.h"
#include "support/zephrane/ValueScrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t* KeyBytes(const char* key) { return reinterpret_cast<const std::uint8_t*>(key); }

// The constructor gets no key, and ScheduleKey then installs the given one, so the bytes returned
// are the bare stream for that key with nothing combined into them.
Bytes Keystream(const Bytes& key, std::size_t count) {
  ValueScrambler scrambler(nullptr, 0, 1);
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
  EXPECT_TRUE(scrambler.ScheduleKey(key.data(), static_cast<std::int32_t>(key.size())));
  Bytes stream(count);
  for (auto& byte : stream) byte = scrambler.NextKeystreamByte();
  return stream;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A new scrambler per call makes the output depend only on key, rounds and plain, which lets two
// calls with the same arguments be compared.
Bytes Scrambled(const char* key, std::int32_t rounds, const Bytes& plain) {
  ValueScrambler scrambler(KeyBytes(key), kScramblerKeyLength, rounds);
  Bytes out(plain.size());
  EXPECT_TRUE(scrambler.Scramble(plain.data(), out.data(), static_cast<std::uint32_t>(plain.size())));
  return out;
}

Bytes Unscrambled(const char* key, std::int32_t rounds, const Bytes& scrambled) {
  ValueScrambler scrambler(KeyBytes(key), kScramblerKeyLength, rounds);
  Bytes out(scrambled.size());
  EXPECT_TRUE(scrambler.Unscramble(scrambled.data(), out.data(), static_cast<std::uint32_t>(scrambled.size())));
  return out;
}

// Published RC4 key streams (the first bytes of the stream for each key).
TEST(ValueScramblerTest, KeyStreamMatchesPublishedRc4Vectors) {
  struct Vector {
    Bytes key;
    Bytes stream;
  };
  const Vector vectors[] = {
      {Text("Key"), {0xEB, 0x9F, 0x77, 0x81, 0xB7, 0x34, 0xCA, 0x72, 0xA7, 0x19}},
      {Text("Wiki"), {0x60, 0x44, 0xDB, 0x6D, 0x41, 0xB7}},
      {Text("Secret"), {0x04, 0xD4, 0x6B, 0x05, 0x3C, 0xA8, 0x7B, 0x59}},
      {{0x01, 0x02, 0x03, 0x04, 0x05},
       {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18, 0xa8}},
  };
  for (const auto& vector : vectors) {
    // Only as many stream bytes as the vector lists are drawn and compared.
    EXPECT_EQ(Keystream(vector.key, vector.stream.size()), vector.stream);
  }
}

TEST(ValueScramblerTest, UnkeyedStateYieldsZerosAndBadKeysAreRefused) {
  const std::uint8_t key[] = {1, 2, 3};
  struct BadKey {
    const std::uint8_t* key;
    std::int32_t length;
  };
  // Null key, zero length and negative length each get a new scrambler, so one refusal cannot
  // affect the next case.
  for (const BadKey& bad : {BadKey{nullptr, 3}, BadKey{key, 0}, BadKey{key, -1}}) {
    ValueScrambler scrambler(nullptr, 0, 1);
    EXPECT_FALSE(scrambler.ScheduleKey(bad.key, bad.length)) << bad.length;
    // A refused key leaves the stream unkeyed, not running on with the key it had.
    for (int index = 0; index < 8; ++index) EXPECT_EQ(scrambler.NextKeystreamByte(), 0) << bad.length;
  }
  // Keying again after a refusal works.
  ValueScrambler scrambler(nullptr, 0, 1);
  // A refusal followed by a good key must give the same first byte as a scrambler keyed only once.
  ASSERT_FALSE(scrambler.ScheduleKey(nullptr, 3));
  ASSERT_TRUE(scrambler.ScheduleKey(key, 3));
  ValueScrambler reference(nullptr, 0, 1);
  ASSERT_TRUE(reference.ScheduleKey(key, 3));
  EXPECT_EQ(scrambler.NextKeystreamByte(), reference.NextKeystreamByte());
}

// Vectors worked out by hand from the key stream and the feedback combiner, with a separate implementation.
TEST(ValueScramblerTest, ScrambleMatchesDerivedVectors) {
  EXPECT_EQ(Scrambled(kDefaultScramblerKey, 1, Text("Corvane")), (Bytes{0x99, 0x55, 0x1a, 0x36, 0x02, 0x29, 0xbb}));
  EXPECT_EQ(Scrambled(kIniValueScramblerKey, 2, Text("Corvane")), (Bytes{0x45, 0x96, 0xcf, 0x20, 0x6b, 0xa2, 0xa1}));
  EXPECT_EQ(Scrambled(kRegistryValueScramblerKey, 6, Text("Corvane")),
            (Bytes{0x2b, 0x52, 0x94, 0x53, 0x63, 0x74, 0xdb}));
}

TEST(ValueScramblerTest, MissingKeyOrRoundsFallBackToDefaults) {
  const Bytes plain = Text("fallback");
  // The reference is the default key with one round; every fallback below must reproduce it byte
  // for byte.
  const Bytes expected = Scrambled(kDefaultScramblerKey, 1, plain);
  // A registry key with a length of zero or below is ignored and the default key is used instead.
  for (std::int32_t length : {0, -5}) {
    ValueScrambler scrambler(KeyBytes(kRegistryValueScramblerKey), length, 1);
    Bytes out(plain.size());
    ASSERT_TRUE(scrambler.Scramble(plain.data(), out.data(), static_cast<std::uint32_t>(plain.size())));
    EXPECT_EQ(out, expected);
  }
  // A null key pointer also falls back, even with a positive length.
  ValueScrambler noKey(nullptr, 38, 1);
  Bytes out(plain.size());
  ASSERT_TRUE(noKey.Scramble(plain.data(), out.data(), static_cast<std::uint32_t>(plain.size())));
  EXPECT_EQ(out, expected);

  // Rounds of zero or below are raised to one, as Rounds reports.
  for (std::int32_t rounds : {0, -3}) {
    ValueScrambler scrambler(KeyBytes(kDefaultScramblerKey), kScramblerKeyLength, rounds);
    EXPECT_EQ(scrambler.Rounds(), 1);
  }
}

TEST(ValueScramblerTest, RefusesNullBuffersAndEmptyInput) {
  ValueScrambler scrambler(nullptr, 0, 1);
  std::uint8_t in[4] = {1, 2, 3, 4};
  // Out is filled with 9s so that a refused call that still wrote to it would show at out[0].
  std::uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(scrambler.Scramble(nullptr, out, 4));
  EXPECT_FALSE(scrambler.Scramble(in, nullptr, 4));
  EXPECT_FALSE(scrambler.Scramble(in, out, 0));
  EXPECT_FALSE(scrambler.Unscramble(nullptr, out, 4));
  EXPECT_FALSE(scrambler.Unscramble(in, nullptr, 4));
  EXPECT_FALSE(scrambler.Unscramble(in, out, 0));
  EXPECT_EQ(out[0], 9);
}

TEST(ValueScramblerTest, EveryValueStartsAFreshStream) {
  const Bytes first = Scrambled(kRegistryValueScramblerKey, 1, Text("same value"));
  EXPECT_EQ(Scrambled(kRegistryValueScramblerKey, 1, Text("same value")), first);
  // Values that share a prefix share its scrambled bytes; the first differing byte differs once scrambled too.
  const Bytes other = Scrambled(kRegistryValueScramblerKey, 1, Text("sample"));
  // "same value" and "sample" share "sam", so their first three scrambled bytes match; at index 3
  // the space and the 'p' differ, and so must their scrambled bytes.
  EXPECT_EQ(Bytes(other.begin(), other.begin() + 3), Bytes(first.begin(), first.begin() + 3));
  EXPECT_NE(other[3], first[3]);
}

class ValueScramblerRoundTrip : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ValueScramblerRoundTrip, UnscrambleRestoresEveryLength) {
  const std::int32_t rounds = GetParam();
  // Seeding from the round count makes each instance's random input the same on every run.
  std::mt19937 random(static_cast<unsigned>(rounds));
  for (const char* key : {kRegistryValueScramblerKey, kIniValueScramblerKey, kDefaultScramblerKey}) {
    for (std::size_t length : {1u, 2u, 37u, 256u, 1000u}) {
      Bytes plain(length);
      for (auto& byte : plain) byte = static_cast<std::uint8_t>(random());
      const Bytes scrambled = Scrambled(key, rounds, plain);
      // One- or two-byte outputs may equal their input by chance, so only lengths above 16 are
      // required to differ.
      if (length > 16) {
        EXPECT_NE(scrambled, plain);
      }
      EXPECT_EQ(Unscrambled(key, rounds, scrambled), plain) << "rounds " << rounds << " length " << length;
    }
  }
}

// Input and output in one buffer must give the same bytes as separate buffers, both ways.
TEST_P(ValueScramblerRoundTrip, WorksInPlace) {
  const std::int32_t rounds = GetParam();
  const Bytes plain = Text("in place, same buffer");
  Bytes buffer = plain;
  ValueScrambler scrambler(KeyBytes(kIniValueScramblerKey), kScramblerKeyLength, rounds);
  ASSERT_TRUE(scrambler.Scramble(buffer.data(), buffer.data(), static_cast<std::uint32_t>(buffer.size())));
  EXPECT_EQ(buffer, Scrambled(kIniValueScramblerKey, rounds, plain));
  // Unscrambling uses a new scrambler with the same key and rounds, as Unscrambled does.
  ValueScrambler unscrambler(KeyBytes(kIniValueScramblerKey), kScramblerKeyLength, rounds);
  ASSERT_TRUE(unscrambler.Unscramble(buffer.data(), buffer.data(), static_cast<std::uint32_t>(buffer.size())));
  EXPECT_EQ(buffer, plain);
}

INSTANTIATE_TEST_SUITE_P(Rounds, ValueScramblerRoundTrip, ::testing::Values(1, 2, 5, 6));

TEST(RegValueCipherTest, IsTheScramblerWithTheRegistryKeyAndOneRound) {
  const Bytes plain = Text("registry value");
  RegValueCipher cipher;
  Bytes out(plain.size());
  EXPECT_FALSE(cipher.Scramble(plain.data(), out.data(), static_cast<std::uint32_t>(plain.size())));
  cipher.Initialise();
  ASSERT_TRUE(cipher.Scramble(plain.data(), out.data(), static_cast<std::uint32_t>(plain.size())));
  EXPECT_EQ(out, Scrambled(kRegistryValueScramblerKey, 1, plain));

  // Initialise is called again before unscrambling, so the reverse pass runs on a freshly
  // initialised cipher, as the round trip needs.
  cipher.Initialise();
  Bytes back(out.size());
  ASSERT_TRUE(cipher.Unscramble(out.data(), back.data(), static_cast<std::uint32_t>(out.size())));
  EXPECT_EQ(back, plain);
}

}  // namespace
