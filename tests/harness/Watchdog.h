#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace test {

// Ends the whole test program with exit code 3 when the scope that made it has not closed within the limit, so that
// a deadlock fails the run instead of hanging it. Waiting on a future or a thread to time out is no substitute: a
// failed assertion returns, and the destructor of that future or thread then blocks on the deadlocked work.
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
