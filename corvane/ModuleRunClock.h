#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace Corvane {

// The time a module run's limits are counted in. The program counts them on the system's steady clock; a test puts
// a clock of its own in its place to let a limit pass at a moment of its choosing, not when a thread happens to be
// scheduled.
class ModuleRunClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ModuleRunClock() = default;
  virtual ~ModuleRunClock() = default;
  ModuleRunClock(const ModuleRunClock&) = delete;
  ModuleRunClock& operator=(const ModuleRunClock&) = delete;

  virtual TimePoint now() = 0;
  // Waits on condition, whose mutex lock holds on entry and on return, until done() holds or this clock has reached
  // deadline; done() is evaluated with the lock held. The lock may be released meanwhile, as by any condition
  // wait. Returns done().
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, TimePoint deadline,
                         const std::function<bool()>& done) = 0;

  // The system's steady clock; lives for the whole process, any thread may use it.
  static ModuleRunClock& system();
};

}  // namespace Corvane
