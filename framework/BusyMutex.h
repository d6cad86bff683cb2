#pragma once

#include "framework/RankedMutex.h"

#include <atomic>

namespace Vorlund {

// A mutex that tells, without blocking, whether some thread holds it. The flag is raised right after the lock is
// taken and lowered right before it is released, on every release path (an unlock, or a lock owner destroyed
// while an exception unwinds), so it never outlives the holder and never hides the next one. It is a module's lock
// token in the module manager's lock order.
class BusyMutex {
 public:
  BusyMutex() = default;
  BusyMutex(const BusyMutex&) = delete;
  BusyMutex& operator=(const BusyMutex&) = delete;

  void lock() {
    mutex_.lock();
    busy_.exchange(true);
  }
  void unlock() {
    busy_.exchange(false);
    mutex_.unlock();
  }
  bool isBusy() const { return busy_.load(); }

 private:
  RankedMutex<LockRank::moduleToken> mutex_;
  std::atomic<bool> busy_{false};
};

}  // namespace Vorlund
