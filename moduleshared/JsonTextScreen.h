#pragma once

#include <string>
#include <vector>

namespace Corvane {

// A lexical look at a JSON text from outside before RapidJSON's reader is given it, for what that reader cannot be
// trusted with: it hands an escaped low surrogate that does not follow an escaped high one to an assertion (a build
// without NDEBUG aborts), and it refuses a number beyond the range of a double even when it passes numbers on as
// their text. The walk reads strings and numbers as the reader does, up to the text's first NUL, so whatever the
// reader would reach first the walk sees too.
class JsonTextScreen {
 public:
  JsonTextScreen() = delete;

  // False when the text cannot be JSON for a reason the walk sees: an escaped low surrogate without its high one,
  // a minus without a digit, or a number followed by a character that would continue a number. True says nothing
  // more about the text.
  static bool passes(const std::wstring& text);

  // As passes. When the text passes, readerText is the text up to its first NUL with each number outside strings
  // replaced by a 0, which the reader takes whatever the number's size, and numbers holds the numbers' own texts
  // in their order; both are untouched otherwise.
  static bool passes(const std::wstring& text, std::wstring& readerText, std::vector<std::wstring>& numbers);
};

}  // namespace Corvane
