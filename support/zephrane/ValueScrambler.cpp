/*
 * Implements the scrambler. ScheduleKey runs the RC4 key schedule, NextKeystreamByte runs the RC4
 * output step, and the constructor keys the stream and then spends its first byte as the starting
 * feedback. Scramble folds each plain byte into the feedback, mixes it with two key-stream bytes,
 * and adds one more pair for each extra round. Unscramble draws the same pairs in the same order
 * and undoes the rounds from last to first. Both sides must therefore start from identically
 * constructed objects and handle bytes in the same order.
 */
#include "support/zephrane/ValueScrambler.h"

#include <new>
#include <utility>

ValueScrambler::ValueScrambler(const std::uint8_t* key, std::int32_t keyLength, std::int32_t rounds)
    : rounds_(rounds > 1 ? rounds : 1) {
  if (key == nullptr || keyLength < 1) {
    key = reinterpret_cast<const std::uint8_t*>(kDefaultScramblerKey);
    keyLength = kScramblerKeyLength;
  }
  ScheduleKey(key, keyLength);
  feedback_ = NextKeystreamByte();
}

bool ValueScrambler::ScheduleKey(const std::uint8_t* key, std::int32_t length) {
  if (key == nullptr || length < 1) {
    keyed_ = false;
    return false;
  }
  for (int x = 0; x < 256; ++x) state_[x] = static_cast<std::uint8_t>(x);
  std::uint8_t j = 0;
  std::int32_t k = 0;
  // For a 38-byte key, the 256 steps cover the key six full times plus 28 bytes. The uint8_t cast
  // wraps j at 256.
  for (int x = 0; x < 256; ++x) {
    j = static_cast<std::uint8_t>(j + key[k] + state_[x]);
    std::swap(state_[x], state_[j]);
    if (++k == length) k = 0;
  }
  i_ = 0;
  j_ = 0;
  keyed_ = true;
  return true;
}

std::uint8_t ValueScrambler::NextKeystreamByte() {
  if (!keyed_) return 0;
  i_ = static_cast<std::uint8_t>(i_ + 1);
  const std::uint8_t a = state_[i_];
  j_ = static_cast<std::uint8_t>(j_ + a);
  std::swap(state_[i_], state_[j_]);
  return state_[static_cast<std::uint8_t>(state_[i_] + state_[j_])];
}

bool ValueScrambler::Scramble(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
  if (in == nullptr || out == nullptr || n == 0) return false;
  for (std::uint32_t index = 0; index < n; ++index) {
    feedback_ = static_cast<std::uint8_t>(feedback_ ^ in[index]);
    const std::uint8_t a = NextKeystreamByte();
    std::uint8_t c = NextKeystreamByte();
    c = static_cast<std::uint8_t>(c + (a ^ feedback_));
    // Each byte uses 2 * rounds key-stream bytes, for example 6 when rounds is 3, and Unscramble
    // must draw exactly as many.
    for (std::int32_t round = 1; round < rounds_; ++round) {
      const std::uint8_t d = NextKeystreamByte();
      const std::uint8_t e = NextKeystreamByte();
      c = static_cast<std::uint8_t>((c ^ d) + e);
    }
    out[index] = c;
  }
  return true;
}

bool ValueScrambler::EnsureRoundStorage() {
  if (rounds_ <= kInlineRounds || heapFirst_) return true;
  // Allocated once and kept for the object's life. If either allocation fails, both are freed, so
  // an inline array is never paired with a heap one.
  heapFirst_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rounds_)]);
  heapSecond_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rounds_)]);
  if (!heapFirst_ || !heapSecond_) {
    heapFirst_.reset();
    heapSecond_.reset();
    return false;
  }
  return true;
}

bool ValueScrambler::Unscramble(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
  if (in == nullptr || out == nullptr || n == 0) return false;
  if (!EnsureRoundStorage()) return false;
  std::uint8_t* first = heapFirst_ ? heapFirst_.get() : inlineFirst_;
  std::uint8_t* second = heapSecond_ ? heapSecond_.get() : inlineSecond_;
  for (std::uint32_t index = 0; index < n; ++index) {
    for (std::int32_t round = 0; round < rounds_; ++round) {
      first[round] = NextKeystreamByte();
      second[round] = NextKeystreamByte();
    }
    std::uint8_t c = in[index];
    // Inverts c = (c ^ d) + e as c = (c - e) ^ d, starting with the newest round. Round 0 is left
    // for the feedback step below.
    for (std::int32_t round = rounds_ - 1; round >= 1; --round) {
      c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c - second[round]) ^ first[round]);
    }
    // Round 0 gave c = second[0] + (first[0] ^ feedback ^ p), so subtracting second[0] and XOR-ing
    // with first[0] and the old feedback leaves p.
    const std::uint8_t p = static_cast<std::uint8_t>(first[0] ^ feedback_ ^ static_cast<std::uint8_t>(c - second[0]));
    out[index] = p;
    feedback_ = static_cast<std::uint8_t>(feedback_ ^ p);
  }
  return true;
}
