#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>

namespace Zephrane {

// The one system call of the OS version facade, kept apart so that the facade can be instantiated over a stand-in.
// Holds no data; never deleted through a base pointer.
class WinOSVersionAPI {
 public:
  // VerifyVersionInfoW with the arguments unchanged; true only when it answers exactly 1.
  virtual bool VerifyVersionInfo(OSVERSIONINFOEXW* info, std::uint32_t typeMask, std::uint64_t conditionMask);
};

}  // namespace Zephrane
