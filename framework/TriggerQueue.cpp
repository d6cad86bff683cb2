/*
 * A mutex-guarded deque with a stop flag, whose condition variable wakes the waiting worker on
 * each push and on stop.
 */
#include "framework/TriggerQueue.h"

namespace Vorlund {

bool TriggerQueue::push(Trigger trigger) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    pending_.push_back(std::move(trigger));
  }
  // Notifying after the lock is released lets the woken worker take the mutex at once.
  changed_.notify_one();
  return true;
}

bool TriggerQueue::pop(Trigger& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked again after every wake-up, so a spurious wake-up does not return.
  changed_.wait(lock, [this] { return stopped_ || !pending_.empty(); });
  // Stop wins over queued triggers; they stay queued for takeAll.
  if (stopped_) return false;
  out = std::move(pending_.front());
  pending_.pop_front();
  return true;
}

void TriggerQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void TriggerQueue::reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
}

std::deque<TriggerQueue::Trigger> TriggerQueue::takeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves the queue empty.
  return std::exchange(pending_, {});
}

}  // namespace Vorlund
