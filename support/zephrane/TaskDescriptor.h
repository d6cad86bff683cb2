#pragma once

#include <cstddef>
#include <cstdint>

namespace Zephrane {

// The scheduled task as the utility library's KsCreateTask takes it: a 152-byte little-endian record, valid for the
// duration of the call. Every byte that no field names is zero.
struct TaskDescriptor {
  std::uint32_t size;                // 152, the record's size in bytes
  std::uint32_t scheduleKind;        // 3
  std::uint8_t reserved8[8];
  const wchar_t* programPath;        // NUL-terminated
  const wchar_t* programArguments;   // NUL-terminated
  std::uint8_t reserved32[8];
  std::uint32_t startTime;           // seconds since 1970-01-01 UTC, low 32 bits
  std::uint32_t repeatSeconds;
  std::uint8_t reserved48[104];
};

static_assert(sizeof(TaskDescriptor) == 152, "the descriptor is exactly 152 bytes");
static_assert(offsetof(TaskDescriptor, programPath) == 16, "the program path sits at offset 16");
static_assert(offsetof(TaskDescriptor, programArguments) == 24, "the arguments sit at offset 24");
static_assert(offsetof(TaskDescriptor, startTime) == 40, "the start time sits at offset 40");
static_assert(offsetof(TaskDescriptor, repeatSeconds) == 44, "the repeat interval sits at offset 44");

}  // namespace Zephrane
