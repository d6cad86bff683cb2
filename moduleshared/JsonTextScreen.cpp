#include "moduleshared/JsonTextScreen.h"

#include <cstddef>
#include <utility>

namespace Corvane {
namespace {

struct Span {
  std::size_t offset;
  std::size_t length;
};

constexpr long kNoEscape = -1;

bool isDigit(wchar_t character) { return character >= L'0' && character <= L'9'; }

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A number directly followed by one of these is no JSON, and a 0 in its place could make a number of it.
bool continuesNumber(wchar_t character) {
  return isDigit(character) || character == L'.' || character == L'e' || character == L'E' || character == L'+' ||
         character == L'-';
}

// The length of the number that starts at text by JSON's grammar, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
// taken as long as the reader takes it; 0 when no number starts there.
std::size_t numberLength(const wchar_t* text) {
  const wchar_t* end = text;
  if (*end == L'-') ++end;
  if (*end == L'0') {
    ++end;
  } else if (isDigit(*end)) {
    while (isDigit(*end)) ++end;
  } else {
    return 0;
  }
  if (*end == L'.' && isDigit(end[1])) {
    end += 2;
    while (isDigit(*end)) ++end;
  }
  if (*end == L'e' || *end == L'E') {
    const wchar_t* digits = end + 1;
    if (*digits == L'+' || *digits == L'-') ++digits;
    if (isDigit(*digits)) {
      end = digits;
      while (isDigit(*end)) ++end;
    }
  }
  return static_cast<std::size_t>(end - text);
}

// The code unit of the escape \uXXXX that starts at text; kNoEscape when none starts there.
long unicodeEscape(const wchar_t* text) {
  if (text[0] != L'\\' || text[1] != L'u') return kNoEscape;
  long unit = 0;
  for (int i = 2; i < 6; ++i) {
    const wchar_t character = text[i];
    long digit = 0;
    if (isDigit(character)) {
      digit = character - L'0';
    } else if (character >= L'a' && character <= L'f') {
      digit = character - L'a' + 10;
    } else if (character >= L'A' && character <= L'F') {
      digit = character - L'A' + 10;
    } else {
      return kNoEscape;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

constexpr std::size_t kEscapeLength = 6;
constexpr std::size_t kRefused = static_cast<std::size_t>(-1);

// Walks the string whose opening quote is at text[position] as the reader reads it: the position after its
// closing quote (or of the NUL that ends an unterminated one), or kRefused when an escaped low surrogate does not
// follow an escaped high one. A high one without its low one the reader refuses by itself.
std::size_t stringEnd(const wchar_t* text, std::size_t position) {
  ++position;
  while (text[position] != L'\0' && text[position] != L'"') {
    if (text[position] != L'\\') {
      ++position;
      continue;
    }
    const long unit = unicodeEscape(text + position);
    if (unit == kNoEscape) {
      position += text[position + 1] != L'\0' ? 2 : 1;
      continue;
    }
    if (isLowSurrogate(unit)) return kRefused;
    position += kEscapeLength;
    if (isHighSurrogate(unit) && isLowSurrogate(unicodeEscape(text + position))) position += kEscapeLength;
  }
  return text[position] == L'"' ? position + 1 : position;
}

// The numbers outside strings, up to the text's first NUL, whose position goes to end. False when the walk finds
// what cannot be JSON.
bool findNumbers(const std::wstring& text, std::vector<Span>& numbers, std::size_t& end) {
  const wchar_t* const characters = text.c_str();
  std::size_t position = 0;
  while (characters[position] != L'\0') {
    const wchar_t character = characters[position];
    if (character == L'"') {
      position = stringEnd(characters, position);
      if (position == kRefused) return false;
    } else if (character == L'-' || isDigit(character)) {
      const std::size_t length = numberLength(characters + position);
      if (length == 0 || continuesNumber(characters[position + length])) return false;
      numbers.push_back({position, length});
      position += length;
    } else {
      ++position;
    }
  }
  end = position;
  return true;
}

}  // namespace

bool JsonTextScreen::passes(const std::wstring& text) {
  std::vector<Span> numbers;
  std::size_t end = 0;
  return findNumbers(text, numbers, end);
}

bool JsonTextScreen::passes(const std::wstring& text, std::wstring& readerText, std::vector<std::wstring>& numbers) {
  std::vector<Span> spans;
  std::size_t end = 0;
  if (!findNumbers(text, spans, end)) return false;
  std::wstring screened;
  std::vector<std::wstring> texts;
  texts.reserve(spans.size());
  std::size_t copied = 0;
  for (const Span& span : spans) {
    screened.append(text, copied, span.offset - copied);
    screened += L'0';
    texts.emplace_back(text, span.offset, span.length);
    copied = span.offset + span.length;
  }
  screened.append(text, copied, end - copied);
  readerText = std::move(screened);
  numbers = std::move(texts);
  return true;
}

}  // namespace Corvane
