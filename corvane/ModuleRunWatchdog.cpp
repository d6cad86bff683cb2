#include "corvane/ModuleRunWatchdog.h"

#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/WindowsHeaders.h"

#include <utility>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"ModuleRunWatchdog";
constexpr wchar_t kFunction[] = L"Corvane::ModuleRunWatchdog::watch";
constexpr UINT kEndedExitCode = static_cast<UINT>(-1);

unsigned long Milliseconds(std::chrono::milliseconds duration) { return static_cast<unsigned long>(duration.count()); }

}  // namespace

ModuleRunWatchdog::ModuleRunWatchdog(const ModuleRunLimits& limits)
    : thread_(&ModuleRunWatchdog::watch, this, limits, limits.clock->now() + limits.run) {}

ModuleRunWatchdog::~ModuleRunWatchdog() {
  // A stop that hangs here is still bounded: the watchdog goes on timing its grace until the run has ended.
  takeBackStop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  endedSignal_.notify_all();
  thread_.join();
}

bool ModuleRunWatchdog::handOverStop(std::function<void()> stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (limitPassed_) return false;
  stop_ = std::move(stop);
  return true;
}

bool ModuleRunWatchdog::takeBackStop() {
  std::thread stopThread;
  bool limitPassed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = nullptr;
    stopThread = std::move(stopThread_);
    limitPassed = limitPassed_;
  }
  if (stopThread.joinable()) stopThread.join();
  return limitPassed;
}

void ModuleRunWatchdog::watch(ModuleRunLimits limits, ModuleRunClock::TimePoint limit) {
  ModuleRunClock& clock = *limits.clock;
  const auto runEnded = [this] { return ended_; };
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (clock.waitUntil(lock, endedSignal_, limit, runEnded)) return;
    limitPassed_ = true;
  }
  LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 26,
            L"Modules still running after %lu ms. Stopping the module manager.", Milliseconds(limits.run));
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) startStop();
    if (clock.waitUntil(lock, endedSignal_, limit + limits.grace, runEnded)) return;
  }
  LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 41,
            L"Module run still not ended %lu ms after its limit. Ending the process.", Milliseconds(limits.grace));
  // Not ExitProcess: it runs every library's detach code, which can wait for what is stuck (a bus thread inside a
  // module, the loader lock), and no code of this process can be trusted to end any more.
  ::TerminateProcess(::GetCurrentProcess(), kEndedExitCode);
}

// Called with mutex_ held. The stop runs on a thread of its own, so that this one goes on timing the grace when the
// stop is stuck; it runs a copy of the action, which takeBackStop may clear meanwhile.
void ModuleRunWatchdog::startStop() {
  // A stop that cannot be started leaves the run to the grace.
  invokeGuarded([this] {
    stopThread_ = std::thread([stop = stop_] {
      invokeGuarded([&stop] {
        stop();
        return MODULE_STATUS_SUCCESS;
      });
    });
    return MODULE_STATUS_SUCCESS;
  });
}

ModuleStatus waitForModules(Vorlund::ModuleManager& manager, ModuleRunWatchdog& watchdog) {
  if (watchdog.handOverStop([&manager] { manager.stop(); })) manager.wait();
  const bool limitPassed = watchdog.takeBackStop();
  manager.stop();
  return limitPassed ? MODULE_STATUS_TIMEOUT : MODULE_STATUS_SUCCESS;
}

}  // namespace Corvane
