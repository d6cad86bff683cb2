#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace test {

// Opens once a given number of arrivals have been counted down (one by default), and stays open. Waiting has no
// time limit: a test that waits on a latch runs under a Watchdog.
class Latch {
 public:
  explicit Latch(std::size_t count = 1);
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Counts one arrival; past zero it does nothing.
  void CountDown();
  void Wait();
  // Counts one arrival and waits for the others: lets several threads leave a start line together.
  void ArriveAndWait();
  bool IsOpen();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::size_t remaining_;
};

}  // namespace test
