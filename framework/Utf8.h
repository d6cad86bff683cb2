#pragma once

#include <string>

namespace Vorlund {

// UTF-8 to UTF-16. Text that is not valid UTF-8 (surrogates encoded as UTF-8 sequences included) throws
// std::range_error.
std::wstring utf8ToWide(const std::string& text);

}  // namespace Vorlund
