#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

namespace test {

struct ProcessResult {
  bool started = false;
  bool timedOut = false;  // the process was killed when its time ran out
  DWORD exitCode = 0;     // -1 reads as 0xFFFFFFFF
  DWORD startError = 0;
};

// The folder of the running test program, where the build puts the deliverables and stand-ins too; no trailing
// backslash.
std::wstring BinaryFolder();

// Runs a program of the build folder (file name only, as "Corvane.exe") with the given argument text, waits at most
// timeoutMs and returns its real exit code; a program that outlives its time is ended. A start that Wine reports as
// a process ended in its own start-up (ERROR_INTERNAL_ERROR) is tried again, twice at most.
ProcessResult RunDeliverable(const std::wstring& fileName, const std::wstring& arguments,
                             DWORD timeoutMs = 60000);

// The same for a program given by its full path.
ProcessResult RunProgram(const std::wstring& path, const std::wstring& arguments, DWORD timeoutMs = 60000);

}  // namespace test
