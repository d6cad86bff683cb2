#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Vorlund {

// Where one path macro token lies in a text: its first character and its length, "$(" and ")" included.
struct MacroToken {
  std::size_t position;
  std::size_t length;
};

// The first macro token of text that begins at or after from: "$(", one or more characters none of which is '$',
// '(' or ')', then ")". None when there is no such token. Whether the token names a macro is not looked at.
std::optional<MacroToken> findMacroToken(const std::wstring& text, std::size_t from);

}  // namespace Vorlund
