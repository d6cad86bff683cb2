#include "standins/comsupport/ModuleUsage.h"

#include <atomic>

namespace ComStandIn {

namespace {

std::atomic<long> usage{0};
std::atomic<HANDLE> unusedEvent{nullptr};

}  // namespace

void ModuleUsage::acquire() noexcept { ++usage; }

void ModuleUsage::release() noexcept {
  if (--usage == 0) {
    if (HANDLE event = unusedEvent.load()) ::SetEvent(event);
  }
}

long ModuleUsage::count() noexcept { return usage.load(); }

void ModuleUsage::signalWhenUnused(HANDLE event) noexcept { unusedEvent.store(event); }

}  // namespace ComStandIn
