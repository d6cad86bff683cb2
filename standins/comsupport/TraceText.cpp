/*
 * Turns COM arguments and results into trace text, leaving quoting and hex formatting to
 * TraceWriter.
 */
#include "standins/comsupport/TraceText.h"

#include "standins/common/TraceWriter.h"

#include <objbase.h>

namespace ComStandIn {

std::wstring bstrText(const wchar_t* text) { return StandIn::TraceWriter::quote(text); }

std::wstring hresultText(HRESULT result) { return StandIn::TraceWriter::hex(static_cast<std::uint32_t>(result)); }

std::wstring guidText(REFGUID guid) {
  // 39 holds the 38 characters of a braced GUID plus its NUL; the buffer is zero-filled, so a
  // failed conversion gives an empty string.
  wchar_t text[39] = {};
  ::StringFromGUID2(guid, text, 39);
  return text;
}

std::wstring variantText(const VARIANT* variant) {
  if (variant == nullptr) return L"null";
  switch (variant->vt) {
    case VT_EMPTY: return L"VT_EMPTY";
    case VT_I2: return L"VT_I2:" + std::to_wstring(variant->iVal);
    case VT_I4: return L"VT_I4:" + std::to_wstring(variant->lVal);
    case VT_BSTR: return L"VT_BSTR:" + bstrText(variant->bstrVal);
    // Any other variant type shows only its type number, not its value.
    default: return L"vt=" + std::to_wstring(variant->vt);
  }
}

}  // namespace ComStandIn
