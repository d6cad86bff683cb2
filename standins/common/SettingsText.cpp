#include "standins/common/SettingsText.h"

#include "support/zephrane/UniqueHandles.h"

#include <cwctype>
#include <exception>
#include <utility>

namespace StandIn {

namespace {

// The cap also keeps the byte count within the DWORD that ReadFile takes and the int that
// MultiByteToWideChar takes.
constexpr LONGLONG kLargestSettingsFile = 1024 * 1024;

std::wstring trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  const auto last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::wstring decode(const std::vector<char>& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // The integer division drops an odd trailing byte after the UTF-16 mark.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
  }
  std::size_t start = 0;
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    start = 3;
  }
  const int length = static_cast<int>(bytes.size() - start);
  if (length == 0) return std::wstring();
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, length, nullptr, 0);
  if (wide <= 0) return std::wstring();
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, length, &text[0], wide);
  return text;
}

}  // namespace

bool parseSettingsText(const std::wstring& text, std::vector<SettingsEntry>& entries) {
  std::vector<SettingsEntry> parsed;
  std::size_t lineStart = 0;
  // The "<=" also visits the piece after the last line feed, so a final line without one is read;
  // a text ending in a line feed adds one empty piece, which is skipped.
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find(L'\n', lineStart);
    if (lineEnd == std::wstring::npos) lineEnd = text.size();
    const std::wstring line = trim(text.substr(lineStart, lineEnd - lineStart));
    lineStart = lineEnd + 1;
    if (line.empty() || line[0] == L'#' || line[0] == L';') continue;

    const auto equals = line.find(L'=');
    // Returning before the move is what leaves entries untouched. Only the first '=' splits, so
    // "a=b=c" gives key "a" and value "b=c".
    if (equals == std::wstring::npos) return false;
    parsed.push_back({trim(line.substr(0, equals)), trim(line.substr(equals + 1))});
  }
  entries = std::move(parsed);
  return true;
}

DWORD readSettingsFile(const std::wstring& path, std::wstring& text) {
  Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  LARGE_INTEGER size = {};
  if (!::GetFileSizeEx(file.get(), &size)) return ::GetLastError();
  if (size.QuadPart > kLargestSettingsFile) return ERROR_FILE_TOO_LARGE;
  std::vector<char> bytes(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  // An empty file skips ReadFile; read stays 0, matches the size, and decodes to empty text.
  if (!bytes.empty() && !::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
    return ::GetLastError();
  }
  // A short read, such as one of a file shortened after the size query, is refused.
  if (read != bytes.size()) return ERROR_READ_FAULT;
  text = decode(bytes);
  return ERROR_SUCCESS;
}

bool parseSettingsNumber(const std::wstring& text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::size_t used = 0;
  unsigned long long parsed = 0;
  try {
    const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
    const wchar_t first = text[hex ? 2 : 0];
    // Checking the first digit rejects what stoull would accept, leading blanks and a sign. "0x"
    // alone is too short for hex, so it parses as decimal "0" with used 1 and fails the length
    // check.
    if (hex ? !std::iswxdigit(first) : !std::iswdigit(first)) return false;
    parsed = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    // stoull counted only the digits after the prefix; adding 2 lets the check below compare
    // against the whole text.
    if (hex) used += 2;
  } catch (const std::exception&) {
    return false;
  }
  // Too-large values fail here or through stoull's out_of_range, caught above; "0x100000000" is
  // 4294967296 and is refused.
  if (used != text.size() || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

std::wstring lowerCase(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool equalsNoCase(const std::wstring& left, const std::wstring& right) {
  return left.size() == right.size() && lowerCase(left) == lowerCase(right);
}

bool startsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace StandIn
