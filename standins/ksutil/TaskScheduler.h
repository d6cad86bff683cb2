#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

namespace KsUtilStandIn {

// Tasks in the Task Scheduler's root folder, through Task Scheduler 2.0 (ITaskService). Each call initialises COM on
// the calling thread for its own length (multithreaded apartment), or uses the apartment the thread is already in.
// Out-of-memory while building the call's strings throws std::bad_alloc.

// Creates or replaces a task that starts program with arguments every days days, the first time at startTime
// (seconds since 1970-01-01 UTC). The result of the registration.
HRESULT registerDailyTask(const std::wstring& name, const std::wstring& program, const std::wstring& arguments,
                          std::uint32_t startTime, std::uint32_t days);

// S_OK when the task was deleted, S_FALSE when there was none, else the failure.
HRESULT deleteTask(const std::wstring& name);

}  // namespace KsUtilStandIn
