#include "tests/harness/StandInTrace.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace test {
namespace {

std::wstring fromUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  // The first call only measures: with no output buffer it returns the number of wide characters
  // needed, which sizes the string for the second call.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], length);
  return text;
}

std::vector<std::wstring> splitTabs(const std::wstring& line) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find(L'\t', start);
    // A line with no tab yields one field holding all of it, and a trailing tab yields a last
    // empty field, so "a\tb\t" gives three fields.
    fields.push_back(line.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
    if (tab == std::wstring::npos) return fields;
    start = tab + 1;
  }
}

// Reads one value at position: a quoted string with its escapes undone, or a bare word.
std::wstring readValue(const std::wstring& text, std::size_t& position) {
  std::wstring value;
  // A quoted value runs to the next unescaped quote. A backslash before t, r or n becomes that
  // control character, and before any other character it is dropped and the character kept, so an
  // escaped quote or backslash stays in the value.
  if (position < text.size() && text[position] == L'"') {
    for (++position; position < text.size() && text[position] != L'"'; ++position) {
      if (text[position] == L'\\' && position + 1 < text.size()) {
        const wchar_t escaped = text[++position];
        value += escaped == L't' ? L'\t' : escaped == L'r' ? L'\r' : escaped == L'n' ? L'\n' : escaped;
      } else {
        value += text[position];
      }
    }
    // Steps past the closing quote so the caller goes on after it.
    ++position;
    return value;
  }
  // find gives npos when no blank follows, and min clamps that to the text's end, so a last bare
  // word runs to the end.
  const std::size_t end = std::min(text.find(L' ', position), text.size());
  value = text.substr(position, end - position);
  position = end;
  return value;
}

}  // namespace

std::vector<TraceLine> ReadStandInTrace(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  const std::wstring text = fromUtf8(std::string(std::istreambuf_iterator<char>(file), {}));
  std::vector<TraceLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 1;
    // Lines ending in CRLF lose the carriage return, so a file parses alike with either line end.
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    const std::vector<std::wstring> fields = splitTabs(line);
    // Blank lines and lines with too few or too many fields are skipped rather than failing the
    // read.
    if (fields.size() != 6) continue;
    TraceLine parsed;
    parsed.sequence = std::wcstoull(fields[0].c_str(), nullptr, 10);
    parsed.thread = std::wcstoul(fields[1].c_str(), nullptr, 10);
    parsed.instance = std::wcstoul(fields[2].c_str(), nullptr, 10);
    parsed.what = fields[3];
    parsed.arguments = fields[4];
    parsed.result = fields[5];
    lines.push_back(std::move(parsed));
  }
  return lines;
}

std::map<std::wstring, std::wstring> TraceArguments(const std::wstring& arguments) {
  std::map<std::wstring, std::wstring> pairs;
  std::size_t position = 0;
  while (position < arguments.size()) {
    if (arguments[position] == L' ') {
      ++position;
      continue;
    }
    const std::size_t equals = arguments.find(L'=', position);
    // Text with no further equals sign ends the parse and keeps the pairs read so far; a repeated
    // key keeps its last value.
    if (equals == std::wstring::npos) break;
    const std::wstring key = arguments.substr(position, equals - position);
    position = equals + 1;
    pairs[key] = readValue(arguments, position);
  }
  return pairs;
}

}  // namespace test
