// The standard conversion facet is what this code has always used; the Microsoft library warns about it from C++17.
#define _SILENCE_CXX17_CODECVT_HEADER_DEPRECATION_WARNING

#include "framework/Utf8.h"

#include <algorithm>
#include <codecvt>
#include <locale>
#include <stdexcept>

namespace Vorlund {
namespace {

// UTF-8 never encodes U+D800..U+DFFF, but the conversion facet takes such a sequence (lead byte 0xED followed by
// 0xA0..0xBF) as the surrogate it names, and turns two of them into one pair. 0xED is only ever a lead byte.
bool encodesSurrogate(const std::string& text) {
  const auto isSurrogateStart = [](char lead, char next) {
    return static_cast<unsigned char>(lead) == 0xED && static_cast<unsigned char>(next) >= 0xA0;
  };
  return std::adjacent_find(text.begin(), text.end(), isSurrogateStart) != text.end();
}

}  // namespace

std::wstring utf8ToWide(const std::string& text) {
  if (encodesSurrogate(text)) throw std::range_error("UTF-8 sequence encoding a surrogate");
  std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>> converter;
  std::wstring wide = converter.from_bytes(text);
  // A sequence cut off at the end is dropped without an error by some libraries.
  if (converter.converted() != text.size()) throw std::range_error("incomplete UTF-8 sequence");
  return wide;
}

}  // namespace Vorlund
