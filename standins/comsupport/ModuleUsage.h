#pragma once

#include "support/zephrane/WindowsHeaders.h"

namespace ComStandIn {

// The objects and server locks alive in this image (each DLL or EXE that links the support library has its own),
// and when the image last did anything for a caller. Class objects do not count: a caller that keeps one locks the
// server. DllCanUnloadNow answers from the count; the local server waits for it to fall to zero, or for its callers
// to fall silent.
class ModuleUsage {
 public:
  static void acquire() noexcept;
  static void release() noexcept;
  static long count() noexcept;
  // A call reached an object of the image.
  static void noteActivity() noexcept;
  // Milliseconds since the last acquire, release or call (since the image loaded when there was none).
  static DWORD idleMilliseconds() noexcept;
  // An event to set each time the count falls to zero; null for none. Set before any object exists.
  static void signalWhenUnused(HANDLE event) noexcept;
};

}  // namespace ComStandIn
