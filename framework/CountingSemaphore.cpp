#include "framework/CountingSemaphore.h"

#include <algorithm>
#include <limits>

namespace Vorlund {

CountingSemaphore::CountingSemaphore(std::uint64_t count, std::uint64_t limit)
    : count_(count), limit_(limit == 0 ? std::numeric_limits<std::uint64_t>::max() : limit) {}

void CountingSemaphore::release(std::uint64_t n) {
  if (n == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t room = count_ < limit_ ? limit_ - count_ : 0;
  const std::uint64_t added = std::min(n, room);
  count_ += added;
  // One wake-up per unit: for more than one unit every waiter may as well look, each takes at most one.
  if (added == 1) {
    available_.notify_one();
  } else if (added > 1) {
    available_.notify_all();
  }
}

void CountingSemaphore::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  available_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

}  // namespace Vorlund
