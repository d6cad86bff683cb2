#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Vorlund {

// A semaphore whose units are capped: releases beyond the limit are lost, so that a signal given while nobody waits
// is kept at most limit times. Any thread may release and acquire.
class CountingSemaphore {
 public:
  // A limit of 0 means no limit.
  CountingSemaphore(std::uint64_t count, std::uint64_t limit);
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  // Adds n units, as many as the limit leaves room for, and wakes one waiter per unit added.
  void release(std::uint64_t n);
  // Blocks until a unit is available and takes it. There is no time-out.
  void acquire();

 private:
  std::condition_variable available_;
  std::mutex mutex_;
  std::uint64_t count_;
  const std::uint64_t limit_;
};

}  // namespace Vorlund
