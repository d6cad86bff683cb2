#include "framework/MacroToken.h"

namespace {

bool EndsTokenName(wchar_t c) { return c == L'$' || c == L'(' || c == L')'; }

}  // namespace

namespace Vorlund {

// One pass from left to right with no backtracking: a candidate that fails at position end cannot be followed by
// one that starts before end, since its name holds no '$'.
std::optional<MacroToken> findMacroToken(const std::wstring& text, std::size_t from) {
  std::size_t position = from;
  while (position + 1 < text.size()) {
    if (text[position] != L'$' || text[position + 1] != L'(') {
      ++position;
      continue;
    }
    std::size_t end = position + 2;
    while (end < text.size() && !EndsTokenName(text[end])) ++end;
    if (end < text.size() && text[end] == L')' && end > position + 2) return MacroToken{position, end + 1 - position};
    position = end;
  }
  return std::nullopt;
}

}  // namespace Vorlund
