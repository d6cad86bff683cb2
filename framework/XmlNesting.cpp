#include "framework/XmlNesting.h"

#include <cwchar>

namespace {

// RapidXML classifies a wide character by its low byte.
unsigned LowByte(wchar_t c) { return static_cast<unsigned char>(c); }

bool IsBlank(wchar_t c) {
  const unsigned byte = LowByte(c);
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool IsNameCharacter(wchar_t c) {
  const unsigned byte = LowByte(c);
  return byte != 0 && !IsBlank(c) && byte != '/' && byte != '>' && byte != '?';
}

bool IsAttributeNameCharacter(wchar_t c) {
  const unsigned byte = LowByte(c);
  return byte != 0 && !IsBlank(c) && byte != '!' && byte != '/' && byte != '<' && byte != '=' && byte != '>' &&
         byte != '?';
}

// Text between elements ends at '<' or at the end.
bool IsTextCharacter(wchar_t c) {
  const unsigned byte = LowByte(c);
  return byte != 0 && byte != '<';
}

void SkipBlanks(const wchar_t*& p) {
  while (IsBlank(*p)) ++p;
}

bool StartsWith(const wchar_t* p, const wchar_t* prefix) {
  return std::wcsncmp(p, prefix, std::wcslen(prefix)) == 0;
}

// Moves past the next occurrence of end; false when there is none.
bool SkipPast(const wchar_t*& p, const wchar_t* end) {
  const wchar_t* found = std::wcsstr(p, end);
  if (found == nullptr) return false;
  p = found + std::wcslen(end);
  return true;
}

// A document type declaration, after "<!DOCTYPE" and its blank: up to its '>', skipping bracketed parts whole.
bool SkipDoctype(const wchar_t*& p) {
  while (*p != L'>') {
    if (*p == L'\0') return false;
    if (*p++ != L'[') continue;
    for (int depth = 1; depth > 0; ++p) {
      if (*p == L'[') ++depth;
      if (*p == L']') --depth;
      if (*p == L'\0') return false;
    }
  }
  ++p;
  return true;
}

// Everything that may follow '<' and opens no element: a declaration or processing instruction, a comment, a CDATA
// section, a document type or another "<!" node. Moves past it; false when the parser would refuse it.
bool SkipNonElement(const wchar_t*& p) {
  if (*p == L'?') return SkipPast(++p, L"?>");
  if (StartsWith(p, L"!--")) return SkipPast(p += 3, L"-->");
  if (StartsWith(p, L"![CDATA[")) return SkipPast(p += 8, L"]]>");
  if (StartsWith(p, L"!DOCTYPE") && IsBlank(p[8])) return SkipDoctype(p += 9);
  return SkipPast(++p, L">");
}

enum class Tag { kOpened, kEmpty, kRefused };

// An element's start tag, from its name on: its name, its attributes (each value quoted) and its end.
Tag ReadStartTag(const wchar_t*& p) {
  const wchar_t* name = p;
  while (IsNameCharacter(*p)) ++p;
  if (p == name) return Tag::kRefused;
  SkipBlanks(p);
  while (IsAttributeNameCharacter(*p)) {
    while (IsAttributeNameCharacter(*p)) ++p;
    SkipBlanks(p);
    if (*p != L'=') return Tag::kRefused;
    ++p;
    SkipBlanks(p);
    const wchar_t quote = *p;
    if (quote != L'\'' && quote != L'"') return Tag::kRefused;
    ++p;
    while (LowByte(*p) != 0 && LowByte(*p) != static_cast<unsigned>(quote)) ++p;
    if (*p != quote) return Tag::kRefused;
    ++p;
    SkipBlanks(p);
  }
  if (*p == L'>') {
    ++p;
    return Tag::kOpened;
  }
  if (p[0] == L'/' && p[1] == L'>') {
    p += 2;
    return Tag::kEmpty;
  }
  return Tag::kRefused;
}

// An end tag, from its name on. Its name is not compared with the element's.
bool ReadEndTag(const wchar_t*& p) {
  while (IsNameCharacter(*p)) ++p;
  SkipBlanks(p);
  if (*p != L'>') return false;
  ++p;
  return true;
}

}  // namespace

namespace Vorlund {

std::size_t xmlNestingDepth(const wchar_t* text, std::size_t limit) {
  const wchar_t* p = text;
  if (LowByte(p[0]) == 0xEF && LowByte(p[1]) == 0xBB && LowByte(p[2]) == 0xBF) p += 3;
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (;;) {
    SkipBlanks(p);
    if (depth > 0) {
      // Inside an element: text runs up to the next '<'; only that '<' goes on.
      while (IsTextCharacter(*p)) ++p;
      if (*p != L'<') return deepest;
      if (p[1] == L'/') {
        p += 2;
        if (!ReadEndTag(p)) return deepest;
        --depth;
        continue;
      }
    } else if (*p != L'<') {
      return deepest;
    }
    ++p;
    if (*p == L'?' || *p == L'!') {
      if (!SkipNonElement(p)) return deepest;
      continue;
    }
    const Tag tag = ReadStartTag(p);
    if (tag == Tag::kRefused) return deepest;
    const std::size_t level = depth + 1;
    if (level > deepest) {
      deepest = level;
      if (deepest > limit) return deepest;
    }
    if (tag == Tag::kOpened) depth = level;
  }
}

}  // namespace Vorlund
