#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace Zephrane {

// Printf-style expansion of the system's wide formats with the Microsoft semantics: "%s" and "%ls" take a wide
// string, "%hs" a narrow one.

// The whole expansion, however long. An invalid format gives the empty text.
std::wstring FormatWideV(const wchar_t* format, va_list args);
std::wstring FormatWide(const wchar_t* format, ...);

// Expands into buffer, keeping at most capacity - 1 characters; the buffer always ends in its NUL.
void FormatWideIntoV(wchar_t* buffer, std::size_t capacity, const wchar_t* format, va_list args) noexcept;

}  // namespace Zephrane
