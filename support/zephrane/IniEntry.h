#pragma once

#include <cstdint>
#include <string>

namespace Zephrane {

// One value of an INI file as a reader keeps it.
struct IniEntry {
  std::wstring value;
  // The value came from a protected pair that passed its check, or this reader wrote it.
  bool verified = false;
  // 1 text, 4 DWORD; plain entries are text.
  std::uint32_t type = 1;
};

}  // namespace Zephrane
