#pragma once

#include <cstddef>
#include <string>

namespace test {

// Far deeper than a parser that recurses once per level can go on any thread's stack.
constexpr std::size_t kDeepNesting = 100000;

// depth arrays, each the only element of the one around it, the innermost holding inside.
inline std::wstring NestedArrays(std::size_t depth, const std::wstring& inside = std::wstring()) {
  return std::wstring(depth, L'[') + inside + std::wstring(depth, L']');
}

}  // namespace test
