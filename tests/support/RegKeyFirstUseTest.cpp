// A program of its own, so that these deletions are the process's first: they race on the one-time look-up of the
// view-aware delete function.
#include "support/zephrane/CRegKey.h"
#include "tests/harness/RegistryScratchKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RegKeyFirstUse, ConcurrentFirstDeletionsAllWork) {
  test::RegistryScratchKey scratch(HKEY_LOCAL_MACHINE, L"FirstUse");
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<Zephrane::CRegKey>> parents;
  for (int index = 0; index < kThreads; ++index) {
    scratch.Make(L"k" + std::to_wstring(index), KEY_WOW64_32KEY);
    parents.push_back(std::make_unique<Zephrane::CRegKey>());
    ASSERT_EQ(parents.back()->Open(HKEY_LOCAL_MACHINE, scratch.Path().c_str(), KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0u);
  }

  std::mutex mutex;
  std::condition_variable allReady;
  std::condition_variable allFinished;
  int ready = 0;
  int finished = 0;
  std::vector<std::uint32_t> results(kThreads, 99);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++ready;
        allReady.notify_all();
        allReady.wait(lock, [&] { return ready == kThreads; });
      }
      results[index] = parents[index]->DeleteSubKey((L"k" + std::to_wstring(index)).c_str());
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      allFinished.notify_all();
    });
  }
  {
    // Watchdog: a look-up that deadlocked would otherwise hang the run.
    std::unique_lock<std::mutex> lock(mutex);
    if (!allFinished.wait_for(lock, std::chrono::minutes(2), [&] { return finished == kThreads; })) {
      std::fprintf(stderr, "the first deletions did not finish: deadlock\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(results, std::vector<std::uint32_t>(kThreads, 0u));
  for (int index = 0; index < kThreads; ++index) {
    EXPECT_FALSE(scratch.Exists(L"k" + std::to_wstring(index), KEY_WOW64_32KEY)) << index;
  }
}

}  // namespace
