#pragma once

#include "corvane/ModuleRunClock.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace test {

// A module run clock that goes with the system's steady clock, and that the test moves ahead at once by the time it
// skips: a run limit passes when the test skips it, at a moment of the test's choosing, and a grace left to the
// clock passes in real time. Any thread may skip, while the watchdogs that wait on the clock live.
class SkippingRunClock final : public Corvane::ModuleRunClock {
 public:
  TimePoint now() override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, TimePoint deadline,
                 const std::function<bool()>& done) override;

  // Moves the clock ahead and wakes every waiter, whose deadline may have passed now.
  void Skip(std::chrono::milliseconds time);
  // Every thread that has waited on this clock so far (a watchdog's own), in the order of their first wait.
  std::vector<DWORD> WaitingThreads();

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* condition;
  };

  // Waiters are added and removed without their own lock held, and Skip wakes them holding waitersMutex_: the lock
  // order is waitersMutex_, then a waiter's mutex, and a waiter cannot go while it is being woken.
  void Add(const Waiter& waiter);
  void Remove(const Waiter& waiter);

  std::atomic<std::chrono::steady_clock::duration> skipped_{std::chrono::steady_clock::duration::zero()};
  std::mutex waitersMutex_;
  std::vector<Waiter> waiters_;
  std::vector<DWORD> waitingThreads_;
};

}  // namespace test
