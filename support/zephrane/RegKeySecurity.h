#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>

namespace Zephrane {

// Adds an inheritable full-access entry for Everyone (S-1-1-0) to the key's DACL; with recursive, every sub key
// that can be opened gets that same DACL (not merged with its own), the others are skipped. The key is borrowed,
// never closed. 0; 87 for no key; the error of the step that failed otherwise.
std::uint32_t GrantEveryoneFullAccess(HKEY key, bool recursive);

}  // namespace Zephrane
