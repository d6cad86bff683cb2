/*
 * Records each admitted call's thread id in a list guarded by a mutex, removes it when the Pass
 * ends, and lets waitForOtherThreads sleep on a condition variable until every remaining entry is
 * the caller's own thread.
 */
#include "framework/quorlink/CallGate.h"

#include "support/zephrane/WindowsHeaders.h"

#include <algorithm>

namespace Vorlund {

CallGate::Pass::Pass(CallGate& gate) : gate_(gate), admitted_(gate.enter()) {}

CallGate::Pass::~Pass() {
  if (admitted_) gate_.leave();
}

bool CallGate::enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  runningThreads_.push_back(::GetCurrentThreadId());
  return true;
}

void CallGate::leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erases one entry only, so a nested call's outer entry for the same thread stays.
    runningThreads_.erase(std::find(runningThreads_.begin(), runningThreads_.end(), ::GetCurrentThreadId()));
  }
  // Every waiter is woken, because each re-checks the list against its own thread.
  left_.notify_all();
}

void CallGate::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

bool CallGate::isClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void CallGate::waitForOtherThreads() {
  const std::uint32_t self = ::GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(mutex_);
  // E.g. entries {7, 7} with caller 7 return at once; {7, 9} waits until thread 9 leaves.
  left_.wait(lock, [this, self] {
    return std::all_of(runningThreads_.begin(), runningThreads_.end(),
                       [self](std::uint32_t thread) { return thread == self; });
  });
}

}  // namespace Vorlund
