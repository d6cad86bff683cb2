/*
 * Keeps a clock whose time is its start plus every skip so far. waitUntil registers the caller as
 * a Waiter and blocks on the caller's own condition variable until done holds or the deadline
 * passes. Skip moves the time, wakes each waiter under that waiter's mutex, then blocks on
 * seenSignal_ until every listed waiter has recorded the new skip count or left. A waiter takes
 * mutex_ only with its own lock released, so mutex_ is always taken before a waiter's mutex.
 */
#include "tests/corvane/SkippingRunClock.h"

#include <algorithm>

namespace test {

SkippingRunClock::TimePoint SkippingRunClock::now() { return start_ + skipped_.load(); }

bool SkippingRunClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                                 TimePoint deadline, const std::function<bool()>& done) {
  // A seenSkips of -1 matches no skip count, so a new waiter holds up any Skip and is not counted
  // by WaitersAhead until its first Seen.
  Waiter waiter{lock.mutex(), &condition, -1};
  lock.unlock();
  Add(waiter);
  lock.lock();
  for (;;) {
    // The count is read before the time: skipped_ is written before skips_, so now() is at least
    // the time of the skips read.
    const std::int64_t skips = skips_.load();
    if (done() || now() >= deadline) break;
    lock.unlock();
    // Only after the deadline is found ahead is the count recorded as seen.
    Seen(waiter, skips);
    lock.lock();
    // A skip or the caller's own signal while the lock was released is seen on the next turn; a later one wakes the
    // wait, since both signal with this lock held.
    if (skips_.load() == skips && !done()) condition.wait(lock);
  }
  lock.unlock();
  // Leaving the list lets a blocked Skip stop waiting for this waiter.
  Remove(waiter);
  lock.lock();
  // Returns done(), not whether the deadline passed, so a wait that ran out reports false.
  return done();
}

void SkippingRunClock::Skip(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mutex_);
  skipped_ = skipped_.load() + time;
  const std::int64_t skips = ++skips_;
  for (const Waiter* waiter : waiters_) {
    std::lock_guard<std::mutex> waiterLock(*waiter->mutex);
    // Notifying under the waiter's mutex means a waiter between its check and condition.wait
    // cannot miss the wake.
    waiter->condition->notify_all();
  }
  // With no waiters, AllHaveSeen is true and Skip returns at once.
  seenSignal_.wait(lock, [this, skips] { return AllHaveSeen(skips); });
}

void SkippingRunClock::WaitForWaiter() {
  std::unique_lock<std::mutex> lock(mutex_);
  seenSignal_.wait(lock, [this] { return WaitersAhead() != 0; });
}

std::size_t SkippingRunClock::Waiters() {
  std::lock_guard<std::mutex> lock(mutex_);
  return WaitersAhead();
}

std::vector<DWORD> SkippingRunClock::WaitingThreads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waitingThreads_;
}

void SkippingRunClock::Add(Waiter& waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.push_back(&waiter);
  const DWORD thread = ::GetCurrentThreadId();
  // Thread ids are kept after their waits end, without duplicates.
  if (std::find(waitingThreads_.begin(), waitingThreads_.end(), thread) == waitingThreads_.end()) {
    waitingThreads_.push_back(thread);
  }
}

void SkippingRunClock::Remove(Waiter& waiter) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  }
  seenSignal_.notify_all();
}

void SkippingRunClock::Seen(Waiter& waiter, std::int64_t skips) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiter.seenSkips = skips;
  }
  seenSignal_.notify_all();
}

bool SkippingRunClock::AllHaveSeen(std::int64_t skips) const {
  return std::all_of(waiters_.begin(), waiters_.end(), [skips](const Waiter* waiter) {
    return waiter->seenSkips >= skips;
  });
}

std::size_t SkippingRunClock::WaitersAhead() const {
  const std::int64_t skips = skips_.load();
  return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(), [skips](const Waiter* waiter) {
    return waiter->seenSkips == skips;
  }));
}

}  // namespace test
