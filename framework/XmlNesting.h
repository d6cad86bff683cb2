#pragma once

#include <cstddef>

namespace Vorlund {

// The deepest element nesting a configuration document may have. A real configuration nests four deep; the limit
// keeps the XML parser, which recurses once per level, far from the end of any thread's stack.
constexpr std::size_t kMaxXmlNesting = 256;

// How deep the elements of text nest as RapidXML reads them with its default flags, counted without recursion and
// without parsing: the walk follows the parser's own reading, by the same character classes, up to the first
// point at which the parser refuses the text, and stops counting once the depth exceeds limit. So a document that
// the parser reads nests no deeper than this, whatever it holds. text ends in a NUL.
std::size_t xmlNestingDepth(const wchar_t* text, std::size_t limit);

}  // namespace Vorlund
