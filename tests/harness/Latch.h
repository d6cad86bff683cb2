#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace test {

// Opens once a given number of arrivals have been counted (one by default), and stays open. It goes on counting
// arrivals after it opened, so it also serves as a counter of events that a test reads or waits for. Waiting has no
// time limit: a test that waits on a latch runs under a Watchdog.
class Latch {
 public:
  explicit Latch(std::size_t count = 1);
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Counts one arrival; returns the arrivals counted so far, this one included.
  std::size_t CountDown();
  void Wait();
  // Counts one arrival and waits for the others: lets several threads leave a start line together.
  void ArriveAndWait();
  // Waits until at least this many arrivals have been counted, whatever the latch's own count.
  void WaitForArrivals(std::size_t arrivals);
  // Waits at most limit and tells whether the latch opened meanwhile: for a test that shows that something does
  // not happen while another thread holds on. Not a deadlock guard (that is the Watchdog's work).
  bool WaitFor(std::chrono::milliseconds limit);
  bool IsOpen();
  std::size_t Arrivals();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  const std::size_t count_;
  std::size_t arrivals_ = 0;
};

}  // namespace test
