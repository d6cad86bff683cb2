#include "corvane/ModuleRunWatchdog.h"

#include "common/ModuleStatus.h"
#include "support/etwlogging/LogMessage.h"

#include <utility>

namespace Corvane {

ModuleRunWatchdog::ModuleRunWatchdog(std::chrono::milliseconds limit, std::function<void()> stop)
    : stop_(std::move(stop)), thread_(&ModuleRunWatchdog::watch, this, limit) {}

ModuleRunWatchdog::~ModuleRunWatchdog() { disarm(); }

bool ModuleRunWatchdog::disarm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disarmed_ = true;
  }
  disarmedSignal_.notify_all();
  if (thread_.joinable()) thread_.join();
  return fired_;
}

void ModuleRunWatchdog::watch(std::chrono::milliseconds limit) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (disarmedSignal_.wait_for(lock, limit, [this] { return disarmed_; })) return;
    fired_ = true;
  }
  LogRecord(LOG_LEVEL_ERROR, L"ModuleRunWatchdog", L"Corvane::ModuleRunWatchdog::watch", 26,
            L"Modules still running after %lu ms. Stopping the module manager.",
            static_cast<unsigned long>(limit.count()));
  // Nothing may leave the thread's function.
  invokeGuarded([this] {
    if (stop_) stop_();
    return MODULE_STATUS_SUCCESS;
  });
}

ModuleStatus waitForModules(Vorlund::ModuleManager& manager, std::chrono::milliseconds limit) {
  bool timedOut = false;
  {
    ModuleRunWatchdog watchdog(limit, [&manager] { manager.stop(); });
    manager.wait();
    timedOut = watchdog.disarm();
  }
  // After the watchdog's own stop, if any, has returned: the manager's stop is not made twice at once.
  manager.stop();
  return timedOut ? MODULE_STATUS_TIMEOUT : MODULE_STATUS_SUCCESS;
}

}  // namespace Corvane
