/*
 * Wraps a ValueScrambler that Initialise creates afresh with the registry-value key and one round;
 * Scramble and Unscramble return false until it exists.
 */
#include "support/zephrane/RegValueCipher.h"

void RegValueCipher::Initialise() {
  scrambler_.emplace(reinterpret_cast<const std::uint8_t*>(kRegistryValueScramblerKey), kScramblerKeyLength, 1);
}

bool RegValueCipher::Scramble(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
  return scrambler_.has_value() && scrambler_->Scramble(in, out, n);
}

bool RegValueCipher::Unscramble(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
  return scrambler_.has_value() && scrambler_->Unscramble(in, out, n);
}
