#pragma once

#include <cstdint>
#include <memory>

// The purpose keys of the scrambler: 38 ASCII characters each, the key being those bytes without the NUL. The case
// of the hexadecimal digits is part of the key.
inline constexpr char kRegistryValueScramblerKey[] = "{9D4F2A61-C3B8-4e07-A1F5-62E8B07C3D19}";
inline constexpr char kIniValueScramblerKey[] = "{3B9E41C7-A25D-4F08-96E3-7C1D0B5A8E42}";
inline constexpr char kDefaultScramblerKey[] = "{C1E7B350-4A92-4D6F-8B0C-E93F27A615D4}";
inline constexpr std::int32_t kScramblerKeyLength = 38;

// Keyed byte scrambler: an RC4 key stream combined with a running feedback byte, in one or more rounds. One object
// serves one value: construct a fresh one for every value scrambled or unscrambled, so that the key stream starts at
// its beginning. Not shared between threads.
class ValueScrambler {
 public:
  // A null key or a length below 1 selects the default key; rounds below 2 mean 1.
  ValueScrambler(const std::uint8_t* key, std::int32_t keyLength, std::int32_t rounds);
  ValueScrambler(ValueScrambler&&) noexcept = default;
  ValueScrambler& operator=(ValueScrambler&&) noexcept = default;
  ValueScrambler(const ValueScrambler&) = delete;
  ValueScrambler& operator=(const ValueScrambler&) = delete;

  // False, with nothing written, for a null pointer or n == 0. in and out may be the same buffer.
  bool Scramble(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n);
  // False for a null pointer, n == 0, or when the per-round storage of more than 5 rounds cannot be allocated.
  bool Unscramble(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n);

  // The next key-stream byte; 0 while the state was never keyed.
  std::uint8_t NextKeystreamByte();
  // Keys the stream afresh. A null key or a length below 1 is refused with false and leaves the stream unkeyed, so
  // that it yields only zeros rather than carry on with a key the caller meant to replace.
  bool ScheduleKey(const std::uint8_t* key, std::int32_t length);

  std::int32_t Rounds() const { return rounds_; }

 private:
  static constexpr std::int32_t kInlineRounds = 5;

  bool EnsureRoundStorage();

  std::uint8_t state_[256] = {};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
  bool keyed_ = false;
  std::int32_t rounds_ = 1;
  // The key-stream pairs of the byte being unscrambled: inline up to 5 rounds, on the heap above that.
  std::uint8_t inlineFirst_[kInlineRounds] = {};
  std::uint8_t inlineSecond_[kInlineRounds] = {};
  std::unique_ptr<std::uint8_t[]> heapFirst_;
  std::unique_ptr<std::uint8_t[]> heapSecond_;
  std::uint8_t feedback_ = 0;
};
