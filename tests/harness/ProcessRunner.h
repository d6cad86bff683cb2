#pragma once

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace test {

struct ProcessResult {
  bool started = false;
  bool timedOut = false;  // the process was killed when its time ran out
  DWORD exitCode = 0;     // -1 reads as 0xFFFFFFFF
  DWORD startError = 0;
  std::wstring stacks;  // when timed out: where each of its threads stood before it was ended
};

// The folder of the running test program, where the build puts the deliverables and stand-ins too; no trailing
// backslash.
std::wstring BinaryFolder();

// A program started and not yet waited for. A start that Wine reports as a process ended in its own start-up
// (ERROR_INTERNAL_ERROR) is tried again, twice at most. A program that still runs when the object goes is ended.
class StartedProgram {
 public:
  StartedProgram(const std::wstring& path, const std::wstring& arguments);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool started() const { return process_.valid(); }
  DWORD startError() const { return startError_; }
  HANDLE process() const { return process_.get(); }
  DWORD processId() const { return processId_; }

  // Waits at most timeoutMs for the program to end and returns its real exit code; a program that outlives its
  // time is ended, after its threads' stacks were read.
  ProcessResult Wait(DWORD timeoutMs);

 private:
  Zephrane::UniqueHandle process_;
  DWORD processId_ = 0;
  DWORD startError_ = 0;
};

// Runs a program of the build folder (file name only, as "Corvane.exe") with the given argument text, as
// StartedProgram and its Wait do.
ProcessResult RunDeliverable(const std::wstring& fileName, const std::wstring& arguments, DWORD timeoutMs = 60000);

// The same for a program given by its full path.
ProcessResult RunProgram(const std::wstring& path, const std::wstring& arguments, DWORD timeoutMs = 60000);

// Success when the process ended within its time; otherwise the failure shows where its threads stood.
::testing::AssertionResult EndedInTime(const ProcessResult& result);

}  // namespace test
