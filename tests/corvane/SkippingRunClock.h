#pragma once

#include "corvane/ModuleRunClock.h"
#include "corvane/ModuleRunLimits.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace test {

// A module run clock that stands still until the test moves it ahead: a deadline passes when the test skips past it,
// at a moment of the test's choosing, and never by itself. Any thread may skip, while the watchdogs that wait on the
// clock live.
class SkippingRunClock final : public Corvane::ModuleRunClock {
 public:
  TimePoint now() override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, TimePoint deadline,
                 const std::function<bool()>& done) override;

  // Moves the clock ahead, and returns once every thread that waits on it has seen the new time: it waits again,
  // for a deadline still ahead, or it has left its wait. No limit of its own: the caller runs under a Watchdog.
  void Skip(std::chrono::milliseconds time);
  // Returns once a thread waits on the clock for a deadline ahead of its time. No limit of its own either.
  void WaitForWaiter();
  // How many threads wait on the clock for a deadline ahead of its time.
  std::size_t Waiters();
  // Every thread that has waited on this clock so far (a watchdog's own), in the order of their first wait.
  std::vector<DWORD> WaitingThreads();

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* condition;
    std::int64_t seenSkips;  // how many skips the clock had when the waiter last found its deadline ahead; -1 before
  };

  // The waiters' list and what they have seen are guarded by mutex_, which Skip holds while it takes a waiter's own
  // mutex to wake it: a waiter takes mutex_ only with its own mutex released, and cannot go while it is being woken.
  void Add(Waiter& waiter);
  void Remove(Waiter& waiter);
  void Seen(Waiter& waiter, std::int64_t skips);
  bool AllHaveSeen(std::int64_t skips) const;
  std::size_t WaitersAhead() const;

  const TimePoint start_ = std::chrono::steady_clock::now();
  // Read by waiters with their own mutex held: written under mutex_, skipped_ before skips_, so that a waiter that
  // reads a count of skips then the time sees at least the time of those skips.
  std::atomic<std::chrono::steady_clock::duration> skipped_{std::chrono::steady_clock::duration::zero()};
  std::atomic<std::int64_t> skips_{0};
  std::mutex mutex_;
  std::condition_variable seenSignal_;
  std::vector<Waiter*> waiters_;
  std::vector<DWORD> waitingThreads_;
};

// Run limits on a skipping clock that a test tells apart: unlike each other and unlike the shipped ones, longer
// than any test waits for a run, and the grace shorter than the run limit, so that a grace counted from arming
// would pass with the limit.
constexpr std::chrono::minutes kTestRunLimit{20};
constexpr std::chrono::minutes kTestStopGrace{15};
static_assert(kTestRunLimit != Corvane::ModuleRunLimits::kRunLimit &&
                  kTestStopGrace != Corvane::ModuleRunLimits::kStopGrace && kTestStopGrace < kTestRunLimit,
              "the test limits must tell the run limit, the grace and the shipped values apart");

inline Corvane::ModuleRunLimits LimitsOn(SkippingRunClock& clock) {
  return Corvane::ModuleRunLimits{kTestRunLimit, kTestStopGrace, &clock};
}

}  // namespace test
