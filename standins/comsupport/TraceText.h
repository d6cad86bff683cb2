#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <oaidl.h>

#include <string>

namespace ComStandIn {

// How arguments and results of COM calls read in a trace line.
std::wstring bstrText(const wchar_t* text);       // quoted and escaped; null shows as null
std::wstring hresultText(HRESULT result);         // 0x%08X
std::wstring guidText(REFGUID guid);              // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
std::wstring variantText(const VARIANT* variant); // VT_EMPTY, VT_I4:7000, VT_BSTR:"text", vt=<n>; null: null

}  // namespace ComStandIn
