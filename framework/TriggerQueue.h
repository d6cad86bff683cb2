#pragma once

#include "framework/ModuleLib.h"
#include "framework/message/Message.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace Vorlund {

// The on-demand triggers waiting for the on-demand worker, first in, first out, with a stop flag: once stopped,
// nothing more is queued and the waiting worker is let go. Any thread may push; one worker pops.
class TriggerQueue {
 public:
  using Trigger = std::pair<std::shared_ptr<ModuleLib>, std::shared_ptr<Message>>;

  TriggerQueue() = default;
  TriggerQueue(const TriggerQueue&) = delete;
  TriggerQueue& operator=(const TriggerQueue&) = delete;

  // Appends the trigger and wakes one waiter; false (the trigger dropped) once stopped.
  bool push(Trigger trigger);
  // Waits while the queue is empty and not stopped. False once stopped, also with triggers still queued; otherwise
  // the front trigger moves into out.
  bool pop(Trigger& out);
  // Sets the stop flag and wakes every waiter.
  void stop();
  // Clears the stop flag, for a worker started again.
  void reopen();
  // Takes every queued trigger out, for the caller to drop outside the queue's lock.
  std::deque<Trigger> takeAll();

 private:
  std::deque<Trigger> pending_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

}  // namespace Vorlund
