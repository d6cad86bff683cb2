#include "framework/MacroToken.h"

#include <regex>

namespace {

// "$(", one or more characters none of which is '$', '(' or ')', then ")".
const std::wregex kMacroPattern(L"\\$\\([^$()]+\\)", std::regex::ECMAScript);

}  // namespace

namespace Vorlund {

std::optional<MacroToken> findMacroToken(const std::wstring& text, std::size_t from) {
  if (from > text.size()) return std::nullopt;
  std::wsmatch token;
  if (!std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(from), text.cend(), token, kMacroPattern)) {
    return std::nullopt;
  }
  return MacroToken{static_cast<std::size_t>(token[0].first - text.cbegin()),
                    static_cast<std::size_t>(token[0].length())};
}

}  // namespace Vorlund
