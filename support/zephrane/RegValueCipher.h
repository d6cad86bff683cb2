#pragma once

#include "support/zephrane/ValueScrambler.h"

#include <cstdint>
#include <optional>

// The scrambler of protected registry values: a ValueScrambler keyed with the registry-value key, one round.
// Initialise it afresh for every value; Scramble and Unscramble fail until it has been initialised.
class RegValueCipher {
 public:
  // Keys the stream from its beginning.
  void Initialise();
  bool Scramble(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n);
  bool Unscramble(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n);

 private:
  std::optional<ValueScrambler> scrambler_;
};
