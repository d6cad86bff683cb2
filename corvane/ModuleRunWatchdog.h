#pragma once

#include "common/ModuleStatus.h"
#include "corvane/ModuleRunLimits.h"
#include "framework/ModuleManager.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Corvane {

// Bounds a data command's module run, from before the module manager is made until it has been destroyed, whatever
// a component does. The manager's wait has no time-out of its own, and a module that never asks to be unloaded, a
// module start that never returns or a bus callback stuck in a call would keep the daily task's process alive for
// ever and block the later runs.
//
// Both limits are counted from arming, on the limits' clock. At the run limit the watchdog writes a level-4 record
// and, when a stop action has been handed over, runs it on a thread of its own (stopping the manager removes every
// module, which ends the owner's wait). When the run has still not ended a grace after the limit (the stop may
// itself be stuck behind a bus callback), it writes a second level-4 record and ends the process at once with exit
// code -1.
class ModuleRunWatchdog {
 public:
  // Arms the watchdog. Starting its thread may throw std::system_error.
  explicit ModuleRunWatchdog(const ModuleRunLimits& limits);
  // The run has ended: takes back the stop action (see takeBackStop), then disarms the watchdog.
  ~ModuleRunWatchdog();
  ModuleRunWatchdog(const ModuleRunWatchdog&) = delete;
  ModuleRunWatchdog& operator=(const ModuleRunWatchdog&) = delete;

  // Lets the watchdog run stop at the run limit, until takeBackStop. False, and nothing handed over, when the limit
  // has passed already: the caller then stops the run itself.
  bool handOverStop(std::function<void()> stop);
  // Takes the stop action back; a stop that the watchdog has begun has returned by then, so the caller never runs
  // its own stop at the same time and may destroy what the action uses. True when the run limit has passed.
  bool takeBackStop();

 private:
  void watch(ModuleRunLimits limits, ModuleRunClock::TimePoint limit);
  void startStop();

  std::mutex mutex_;
  std::condition_variable endedSignal_;
  bool ended_ = false;
  bool limitPassed_ = false;
  std::function<void()> stop_;
  std::thread stopThread_;
  std::thread thread_;  // last: it starts once everything it uses is set up
};

// Waits until every module of a started manager has left, handing the watchdog the manager's stop for that time,
// then stops the manager. MODULE_STATUS_TIMEOUT when the run limit passed, else MODULE_STATUS_SUCCESS. Main thread
// only.
ModuleStatus waitForModules(Vorlund::ModuleManager& manager, ModuleRunWatchdog& watchdog);

}  // namespace Corvane
