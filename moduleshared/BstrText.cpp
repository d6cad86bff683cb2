/*
 * Converts between std::wstring and BSTR. A failed SysAllocString becomes std::bad_alloc, so
 * makeBstr never returns an empty owner.
 */
#include "moduleshared/BstrText.h"

#include <new>

namespace Corvane {

Zephrane::UniqueBstr makeBstr(const std::wstring& text) {
  Zephrane::UniqueBstr bstr(::SysAllocString(text.c_str()));
  if (!bstr) throw std::bad_alloc();
  return bstr;
}

std::wstring bstrText(BSTR text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

}  // namespace Corvane
