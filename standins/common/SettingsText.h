#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace StandIn {

// The text form of every stand-in's settings: one "key=value" per line; blank lines and lines starting with '#' or
// ';' are ignored; blanks around keys and values are dropped. What the keys mean is each stand-in's own.
struct SettingsEntry {
  std::wstring key;    // as written
  std::wstring value;  // may be empty
};

// The entries of a settings text, in their order. False, with entries untouched, when a line has no '='.
bool parseSettingsText(const std::wstring& text, std::vector<SettingsEntry>& entries);

// Reads a settings file of at most 1 MiB as text: UTF-16 with its byte-order mark, otherwise UTF-8 (its mark
// dropped). ERROR_SUCCESS, the Win32 error of opening or reading the file, or ERROR_FILE_TOO_LARGE; text is
// untouched on failure.
DWORD readSettingsFile(const std::wstring& path, std::wstring& text);

// Decimal or 0x-prefixed hexadecimal, the whole text, no sign or blanks, at most 32 bits. False, value untouched,
// otherwise.
bool parseSettingsNumber(const std::wstring& text, std::uint32_t& value);

// Settings keys are compared without regard to case.
std::wstring lowerCase(std::wstring text);
bool equalsNoCase(const std::wstring& left, const std::wstring& right);
bool startsWithNoCase(const std::wstring& text, const std::wstring& prefix);

}  // namespace StandIn
