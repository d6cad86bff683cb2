#include "tests/harness/Watchdog.h"

#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace test {

Watchdog::Watchdog(std::chrono::seconds limit) : thread_([this, limit] { Run(limit); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  condition_.notify_all();
  thread_.join();
}

void Watchdog::Run(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (condition_.wait_for(lock, limit, [this] { return done_; })) return;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "Watchdog: %s.%s did not finish within %lld s (deadlock?)\n",
               info != nullptr ? info->test_suite_name() : "?", info != nullptr ? info->name() : "?",
               static_cast<long long>(limit.count()));
  std::fflush(stderr);
  // No destructor, exit handler or DLL detach runs: any of them could wait on the deadlocked threads.
  ::TerminateProcess(::GetCurrentProcess(), 3);
}

}  // namespace test
