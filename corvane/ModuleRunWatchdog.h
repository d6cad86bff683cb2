#pragma once

#include "common/ModuleStatus.h"
#include "framework/ModuleManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Corvane {

// Bounds how long a data command waits for its modules. The module manager's wait has no time-out of its own, and a
// module that never asks to be unloaded (a gathering module that could not publish leaves the relaying module
// waiting) would keep the daily task's process alive for ever. Unless disarmed within the limit, the watchdog
// writes a level-4 record and runs the stop action on its own thread; stopping the manager removes every module,
// which ends the wait on the main thread.
class ModuleRunWatchdog {
 public:
  // How long a data command lets its modules run.
  static constexpr std::chrono::minutes kRunLimit{10};

  // Arms the watchdog. Starting its thread may throw std::system_error.
  ModuleRunWatchdog(std::chrono::milliseconds limit, std::function<void()> stop);
  // Disarms it, as disarm() does.
  ~ModuleRunWatchdog();
  ModuleRunWatchdog(const ModuleRunWatchdog&) = delete;
  ModuleRunWatchdog& operator=(const ModuleRunWatchdog&) = delete;

  // Disarms the watchdog and waits until a stop action that it has begun has returned, so that the caller never
  // runs its own stop at the same time. True when the limit had passed and the stop action ran.
  bool disarm();

 private:
  void watch(std::chrono::milliseconds limit);

  std::mutex mutex_;
  std::condition_variable disarmedSignal_;
  bool disarmed_ = false;
  bool fired_ = false;
  std::function<void()> stop_;
  std::thread thread_;  // last: it starts once everything it uses is set up
};

// Waits until every module of a started manager has left, at most limit, then stops the manager. MODULE_STATUS_TIMEOUT
// when the limit passed and the watchdog stopped it, else MODULE_STATUS_SUCCESS. Main thread only.
ModuleStatus waitForModules(Vorlund::ModuleManager& manager, std::chrono::milliseconds limit);

}  // namespace Corvane
