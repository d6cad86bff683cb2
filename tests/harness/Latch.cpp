#include "tests/harness/Latch.h"

namespace test {

Latch::Latch(std::size_t count) : remaining_(count) {}

void Latch::CountDown() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (remaining_ == 0) return;
  if (--remaining_ == 0) opened_.notify_all();
}

void Latch::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  opened_.wait(lock, [this] { return remaining_ == 0; });
}

void Latch::ArriveAndWait() {
  CountDown();
  Wait();
}

bool Latch::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remaining_ == 0;
}

}  // namespace test
