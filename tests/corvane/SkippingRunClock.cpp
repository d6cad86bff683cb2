#include "tests/corvane/SkippingRunClock.h"

#include <algorithm>

namespace test {

SkippingRunClock::TimePoint SkippingRunClock::now() { return std::chrono::steady_clock::now() + skipped_.load(); }

bool SkippingRunClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                                 TimePoint deadline, const std::function<bool()>& done) {
  const Waiter waiter{lock.mutex(), &condition};
  lock.unlock();
  Add(waiter);
  lock.lock();
  // Skip changes skipped_ before it takes the waiter's mutex to wake it, so no skip is missed between the check and
  // the wait.
  while (!done() && now() < deadline) condition.wait_until(lock, deadline - skipped_.load());
  lock.unlock();
  Remove(waiter);
  lock.lock();
  return done();
}

void SkippingRunClock::Skip(std::chrono::milliseconds time) {
  std::lock_guard<std::mutex> waitersLock(waitersMutex_);
  skipped_ = skipped_.load() + time;
  for (const Waiter& waiter : waiters_) {
    std::lock_guard<std::mutex> lock(*waiter.mutex);
    waiter.condition->notify_all();
  }
}

std::vector<DWORD> SkippingRunClock::WaitingThreads() {
  std::lock_guard<std::mutex> lock(waitersMutex_);
  return waitingThreads_;
}

void SkippingRunClock::Add(const Waiter& waiter) {
  std::lock_guard<std::mutex> lock(waitersMutex_);
  waiters_.push_back(waiter);
  const DWORD thread = ::GetCurrentThreadId();
  if (std::find(waitingThreads_.begin(), waitingThreads_.end(), thread) == waitingThreads_.end()) {
    waitingThreads_.push_back(thread);
  }
}

void SkippingRunClock::Remove(const Waiter& waiter) {
  std::lock_guard<std::mutex> lock(waitersMutex_);
  waiters_.erase(std::find_if(waiters_.begin(), waiters_.end(), [&waiter](const Waiter& entry) {
    return entry.condition == waiter.condition;
  }));
}

}  // namespace test
