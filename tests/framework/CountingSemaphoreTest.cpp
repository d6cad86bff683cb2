/*
 * Tests a counting semaphore's release limit and how it wakes waiters, using AcquireBlocks to
 * probe whether one more acquire would wait. The limit cases start from a known count and trace it
 * through releases and acquires. The waiter case uses a latch so that every thread has started
 * before a single release of several units.
 */
#include "framework/CountingSemaphore.h"

#include "tests/harness/Latch.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Vorlund::CountingSemaphore;

// True when an acquire on another thread is still waiting after a short while; the semaphore is then released
// once so that the thread can end.
bool AcquireBlocks(CountingSemaphore& semaphore) {
  std::atomic<bool> acquired{false};
  std::thread taker([&] {
    semaphore.acquire();
    acquired = true;
  });
  // The 200 ms wait is a heuristic. A thread that is merely slow to run within that time is also
  // counted as blocked.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!acquired && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const bool blocked = !acquired;
  // The release happens even when the acquire succeeded, which then leaves one unit behind.
  // Without it, join would hang on a thread that is still waiting.
  semaphore.release(1);
  taker.join();
  return blocked;
}

TEST(CountingSemaphoreTest, LimitCapsTheUnitsReleasedWhileNobodyWaits) {
  test::Watchdog watchdog;
  CountingSemaphore semaphore(0, 1);
  // The count starts at 0 with a limit of 1. This release brings it to 1, and the next one is
  // dropped, so after one acquire nothing is left.
  semaphore.release(1);
  semaphore.release(1);
  semaphore.acquire();
  EXPECT_TRUE(AcquireBlocks(semaphore));
  // AcquireBlocks' own release was taken by its thread, so the count is 0 here, and a release of
  // zero units adds nothing.
  semaphore.release(0);
  EXPECT_TRUE(AcquireBlocks(semaphore));
}

TEST(CountingSemaphoreTest, WithoutALimitEveryUnitIsKept) {
  test::Watchdog watchdog;
  // A limit of 0 puts no cap on the count: 2 initial units plus 3 released allow 5 acquires before
  // the sixth blocks.
  CountingSemaphore semaphore(2, 0);
  semaphore.release(3);
  for (int i = 0; i < 5; ++i) semaphore.acquire();
  EXPECT_TRUE(AcquireBlocks(semaphore));
}

TEST(CountingSemaphoreTest, ReleaseOfSeveralUnitsWakesAsManyWaiters) {
  test::Watchdog watchdog;
  CountingSemaphore semaphore(0, 0);
  constexpr int kWaiters = 4;
  test::Latch started(kWaiters);
  std::atomic<int> done{0};
  std::thread waiters[kWaiters];
  for (std::thread& waiter : waiters) {
    waiter = std::thread([&] {
      started.CountDown();
      semaphore.acquire();
      ++done;
    });
  }
  // The latch only proves that each thread is about to call acquire. The count still works if a
  // unit is released before its waiter arrives, because released units are kept.
  started.Wait();
  semaphore.release(kWaiters);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(done, kWaiters);
}

}  // namespace
