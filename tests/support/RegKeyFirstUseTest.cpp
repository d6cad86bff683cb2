// A program of its own, so that these deletions are the process's first: they race on the one-time look-up of the
// view-aware delete function.
#include "support/zephrane/CRegKey.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RegistryScratchKey.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RegKeyFirstUse, ConcurrentFirstDeletionsAllWork) {
  // A look-up that deadlocked would otherwise hang the run.
  test::Watchdog watchdog;
  test::RegistryScratchKey scratch(HKEY_LOCAL_MACHINE, L"FirstUse");
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<Zephrane::CRegKey>> parents;
  for (int index = 0; index < kThreads; ++index) {
    scratch.Make(L"k" + std::to_wstring(index), KEY_WOW64_32KEY);
    parents.push_back(std::make_unique<Zephrane::CRegKey>());
    ASSERT_EQ(parents.back()->Open(HKEY_LOCAL_MACHINE, scratch.Path().c_str(), KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0u);
  }

  test::Latch start(kThreads);
  std::vector<std::uint32_t> results(kThreads, 99);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      start.ArriveAndWait();
      results[index] = parents[index]->DeleteSubKey((L"k" + std::to_wstring(index)).c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(results, std::vector<std::uint32_t>(kThreads, 0u));
  for (int index = 0; index < kThreads; ++index) {
    EXPECT_FALSE(scratch.Exists(L"k" + std::to_wstring(index), KEY_WOW64_32KEY)) << index;
  }
}

}  // namespace
