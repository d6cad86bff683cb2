/*
 * Counts arrivals under one mutex and wakes every waiter on each arrival; each wait re-checks its
 * own target against the shared count, so Wait, WaitFor and WaitForArrivals all read one counter.
 */
#include "tests/harness/Latch.h"

namespace test {

Latch::Latch(std::size_t count) : count_(count) {}

std::size_t Latch::CountDown() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++arrivals_;
  // All waiters are woken because each may wait for a different number, for example one for 1
  // arrival and another for 3.
  arrived_.notify_all();
  return arrivals_;
}

void Latch::Wait() { WaitForArrivals(count_); }

void Latch::ArriveAndWait() {
  CountDown();
  Wait();
}

void Latch::WaitForArrivals(std::size_t arrivals) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait(lock, [this, arrivals] { return arrivals_ >= arrivals; });
}

bool Latch::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, limit, [this] { return arrivals_ >= count_; });
}

bool Latch::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_ >= count_;
}

std::size_t Latch::Arrivals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

}  // namespace test
