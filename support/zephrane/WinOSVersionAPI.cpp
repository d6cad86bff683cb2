/*
 * Implements the OS version facade's single system call as a direct pass-through to
 * VerifyVersionInfoW.
 */
#include "support/zephrane/WinOSVersionAPI.h"

namespace Zephrane {

bool WinOSVersionAPI::VerifyVersionInfo(OSVERSIONINFOEXW* info, std::uint32_t typeMask, std::uint64_t conditionMask) {
  return ::VerifyVersionInfoW(info, typeMask, conditionMask) == 1;
}

}  // namespace Zephrane
