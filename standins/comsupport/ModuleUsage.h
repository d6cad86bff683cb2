#pragma once

#include "support/zephrane/WindowsHeaders.h"

namespace ComStandIn {

// The objects, class objects and server locks alive in this image (each DLL or EXE that links the support library
// has its own count). DllCanUnloadNow answers from it; the local server waits for it to fall to zero.
class ModuleUsage {
 public:
  static void acquire() noexcept;
  static void release() noexcept;
  static long count() noexcept;
  // An event to set each time the count falls to zero; null for none. Set before any object exists.
  static void signalWhenUnused(HANDLE event) noexcept;
};

}  // namespace ComStandIn
