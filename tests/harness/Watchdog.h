#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace test {

// The environment variable in which a test program tells a child test program it starts (ChildTest.h) how long it
// waits for it, in milliseconds.
constexpr wchar_t kChildTimeoutVariable[] = L"CORVANE_TEST_CHILD_TIMEOUT_MS";

// Ends the whole test program with exit code 3 when the scope that made it has not closed within the limit, so that
// a deadlock fails the run instead of hanging it. Waiting on a future or a thread to time out is no substitute: a
// failed assertion returns, and the destructor of that future or thread then blocks on the deadlocked work.
//
// In a child test program the limit is at least a minute past the time its parent waits for it: the parent finds a
// hung child first, and reads its threads' stacks before it ends it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60));
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Run(std::chrono::seconds limit);

  std::mutex mutex_;
  std::condition_variable condition_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace test
