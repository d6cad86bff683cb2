#include "tests/harness/Watchdog.h"

#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace test {
namespace {

constexpr std::chrono::seconds kStackReadingAllowance(60);

// The limit, raised past the time the parent of a child test program waits for it.
std::chrono::seconds OutlastingTheParent(std::chrono::seconds limit) {
  wchar_t value[16] = {};
  const DWORD length = ::GetEnvironmentVariableW(kChildTimeoutVariable, value, 16);
  if (length == 0 || length >= 16) return limit;
  const auto parentWaits =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(std::wcstoul(value, nullptr, 10)));
  return std::max(limit, parentWaits + kStackReadingAllowance);
}

}  // namespace

Watchdog::Watchdog(std::chrono::seconds limit)
    : thread_([this, limit = OutlastingTheParent(limit)] { Run(limit); }) {}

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
