/*
 * Expands wide printf formats with the Microsoft CRT. FormatWideV measures with _vscwprintf and
 * then writes into an exactly sized string, while FormatWideIntoV writes into the caller's fixed
 * buffer and cuts off what does not fit.
 */
#include "support/zephrane/WideFormat.h"

#include <stdio.h>
#include <wchar.h>

namespace Zephrane {

std::wstring FormatWideV(const wchar_t* format, va_list args) {
  va_list measureArgs;
  // Each pass gets its own copy, because using a va_list consumes it.
  va_copy(measureArgs, args);
  const int length = _vscwprintf(format, measureArgs);
  va_end(measureArgs);
  if (length <= 0) return std::wstring();

  // The one extra slot takes the NUL that _vsnwprintf writes; the resize below removes it.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  va_list writeArgs;
  va_copy(writeArgs, args);
  const int written = _vsnwprintf(&text[0], text.size(), format, writeArgs);
  va_end(writeArgs);
  text.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return text;
}

std::wstring FormatWide(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatWideV(format, args);
  va_end(args);
  return text;
}

void FormatWideIntoV(wchar_t* buffer, std::size_t capacity, const wchar_t* format, va_list args) noexcept {
  if (buffer == nullptr || capacity == 0) return;
  // _vsnwprintf leaves a cut buffer without its NUL.
  const int written = _vsnwprintf(buffer, capacity - 1, format, args);
  if (written < 0 || static_cast<std::size_t>(written) >= capacity - 1) {
    buffer[capacity - 1] = L'\0';
  } else {
    buffer[written] = L'\0';
  }
}

}  // namespace Zephrane
