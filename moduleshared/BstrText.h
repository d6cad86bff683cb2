#pragma once

#include "support/zephrane/ComHandles.h"

#include <string>

namespace Corvane {

// A BSTR holding text up to its first NUL. Throws std::bad_alloc when it cannot be allocated.
Zephrane::UniqueBstr makeBstr(const std::wstring& text);

// The text of a BSTR up to its first NUL; a null BSTR is the empty text.
std::wstring bstrText(BSTR text);

}  // namespace Corvane
