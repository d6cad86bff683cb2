// The standard conversion facet is what this code has always used; the Microsoft library warns about it from C++17.
#define _SILENCE_CXX17_CODECVT_HEADER_DEPRECATION_WARNING

#include "framework/Utf8.h"

#include <codecvt>
#include <locale>
#include <stdexcept>

namespace Vorlund {

std::wstring utf8ToWide(const std::string& text) {
  std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>> converter;
  std::wstring wide = converter.from_bytes(text);
  // A sequence cut off at the end is dropped without an error by some libraries.
  if (converter.converted() != text.size()) throw std::range_error("incomplete UTF-8 sequence");
  return wide;
}

}  // namespace Vorlund
