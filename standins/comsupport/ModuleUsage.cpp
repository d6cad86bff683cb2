/*
 * Keeps the image's object count, the tick of its last activity and an optional event in
 * process-wide atomics, so any thread may acquire, release or note activity without a lock.
 */
#include "standins/comsupport/ModuleUsage.h"

#include <atomic>

namespace ComStandIn {

namespace {

std::atomic<long> usage{0};
std::atomic<ULONGLONG> lastActivity{::GetTickCount64()};
std::atomic<HANDLE> unusedEvent{nullptr};

}  // namespace

void ModuleUsage::acquire() noexcept {
  ++usage;
  noteActivity();
}

void ModuleUsage::release() noexcept {
  noteActivity();
  if (--usage == 0) {
    if (HANDLE event = unusedEvent.load()) ::SetEvent(event);
  }
}

long ModuleUsage::count() noexcept { return usage.load(); }

void ModuleUsage::noteActivity() noexcept { lastActivity.store(::GetTickCount64()); }

DWORD ModuleUsage::idleMilliseconds() noexcept {
  const ULONGLONG idle = ::GetTickCount64() - lastActivity.load();
  // Idle time above MAXDWORD milliseconds, about 49.7 days, is capped rather than cut to a small
  // wrapped value.
  return idle > MAXDWORD ? MAXDWORD : static_cast<DWORD>(idle);
}

void ModuleUsage::signalWhenUnused(HANDLE event) noexcept { unusedEvent.store(event); }

}  // namespace ComStandIn
