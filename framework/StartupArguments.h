#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Vorlund {

// What a host tells the start-up helper, as (name, value) pairs in order. A name is looked up exactly and
// case-sensitively; the first pair of a name wins.
using StartupArguments = std::vector<std::pair<std::wstring, std::wstring>>;

}  // namespace Vorlund
