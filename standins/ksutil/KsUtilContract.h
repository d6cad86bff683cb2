#pragma once

// The call contract of the utility library KsUtil.dll, as the stand-in implements it. Shared by the stand-in and its
// tests only; the system keeps its own declarations, as it would against the vendor's library.

#include <cstddef>
#include <cstdint>

// The task to schedule: 152 bytes, little-endian, passed by pointer and valid only during the call.
struct KsTaskDescriptor {
  std::uint32_t size;               // 152
  std::uint32_t scheduleKind;       // 3: daily, the only kind the stand-in knows
  std::uint8_t reserved8[8];
  const wchar_t* programPath;       // the program the task starts
  const wchar_t* programArguments;  // its command-line arguments
  std::uint8_t reserved32[8];
  std::uint32_t startTime;          // first run, seconds since 1970-01-01 UTC
  std::uint32_t repeatSeconds;      // a whole number of days (86400 each), 1 to 32767
  std::uint8_t reserved48[104];
};

static_assert(sizeof(KsTaskDescriptor) == 152, "the descriptor is exactly 152 bytes");
static_assert(offsetof(KsTaskDescriptor, programPath) == 16, "the program path sits at offset 16");
static_assert(offsetof(KsTaskDescriptor, programArguments) == 24, "the arguments sit at offset 24");
static_assert(offsetof(KsTaskDescriptor, startTime) == 40, "the start time sits at offset 40");
static_assert(offsetof(KsTaskDescriptor, repeatSeconds) == 44, "the repeat interval sits at offset 44");

constexpr std::uint32_t KSUTIL_DAILY_SCHEDULE = 3;
constexpr std::uint32_t KSUTIL_SECONDS_PER_DAY = 86400;

// The three exports, undecorated (x64). Strings are NUL-terminated UTF-16; the library copies what it keeps.
extern "C" {
// Creates or replaces the task of that name in the Task Scheduler's root folder: a daily run of the program from the
// start time on. Non-zero when the task was registered; 0 for bad arguments (null or empty name, null descriptor, a
// size other than 152, another schedule kind, no program path, null arguments, a repeat that is not whole days) or
// when the Task Scheduler refused it.
std::int32_t KsCreateTask(const wchar_t* taskName, const KsTaskDescriptor* descriptor);
// Deletes the task of that name. Non-zero when a task was deleted; 0 when there was none or on bad arguments.
std::int32_t KsDeleteTask(const wchar_t* taskName);
// Writes the machine's hardware and software identifiers, each cut to its buffer's count - 1 characters and
// NUL-terminated. 0; 87 (ERROR_INVALID_PARAMETER) for a null buffer or a count below 2.
std::uint32_t KsGetMachineID(wchar_t* hardwareId, std::uint32_t hardwareIdCount, wchar_t* softwareId,
                             std::uint32_t softwareIdCount);
}

using KsCreateTaskFn = decltype(&KsCreateTask);
using KsDeleteTaskFn = decltype(&KsDeleteTask);
using KsGetMachineIDFn = decltype(&KsGetMachineID);

// Settings: a file of this name in the folder the library was loaded from, read at every call, one "key=value" per
// line (UTF-8, or UTF-16 with its byte-order mark; blank lines and lines starting with '#' or ';' ignored; keys
// without regard to case):
//   TraceFile=C:\path\trace.txt  one line per call, appended; absent or empty: no trace
//   HardwareId=...               the identifiers KsGetMachineID writes; absent: empty
//   SoftwareId=...
//   Fail.<Export>=N              N non-zero makes the export fail without doing anything: KsGetMachineID returns N,
//                                the task exports return 0
// Without the file every export works with these defaults. A file that cannot be read as settings makes every
// export fail (KsGetMachineID with 13, ERROR_INVALID_DATA), untraced.
constexpr const wchar_t* KSUTIL_STANDIN_SETTINGS_FILE = L"KsUtil.ini";

// A trace line is "<sequence> TAB <thread id> TAB <process id> TAB <export> TAB <arguments> TAB <result>". The
// arguments are blank-separated key=value pairs, strings quoted with \\ \" \t \r \n escaped and null unquoted; the
// first pair is always folder="<the folder the library was loaded from>". KsCreateTask adds taskName, and, when the
// descriptor can be read: size, then for a size of 152 scheduleKind, programPath, programArguments, startTime,
// repeatSeconds and reservedZero (yes or no: whether every byte outside those fields is zero). KsDeleteTask adds
// taskName; KsGetMachineID the two counts. The result is the returned value in decimal, followed by a reason when
// the call failed.
