/*
 * Starts programs with CreateProcessW, keeps only the process handle, and waits for them with a
 * time limit, reading their threads' stacks before ending one that overran. RunProgram and
 * RunDeliverable build a temporary StartedProgram and return its Wait result, so the process has
 * ended before they return.
 */
#include "tests/harness/ProcessRunner.h"

#include "support/zephrane/ProcessHelpers.h"
#include "tests/harness/ThreadStacks.h"

#include <vector>

namespace test {
namespace {

// Under Wine, a new process that ends during its start-up, before any code of the program ran, fails CreateProcessW
// with ERROR_INTERNAL_ERROR. It happens rarely, under load; a new attempt starts the program.
constexpr int kStartAttempts = 3;

}  // namespace

std::wstring BinaryFolder() {
  std::wstring folder;
  std::wstring fileName;
  getModuleDirectoryAndName(nullptr, folder, false, fileName);
  return folder;
}

StartedProgram::StartedProgram(const std::wstring& path, const std::wstring& arguments) {
  // The path is quoted so that a folder with spaces stays one argument.
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;

  PROCESS_INFORMATION info = {};
  bool created = false;
  for (int attempt = 0; attempt < kStartAttempts && !created; ++attempt) {
    // CreateProcessW may write into its command line, so each attempt gets a fresh writable copy
    // ending in a null.
    std::vector<wchar_t> writableCommandLine(commandLine.begin(), commandLine.end());
    writableCommandLine.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    created = ::CreateProcessW(path.c_str(), writableCommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info) != FALSE;
    startError_ = created ? 0 : ::GetLastError();
    // Success leaves startError_ at 0 and stops the loop too; only ERROR_INTERNAL_ERROR brings
    // another try, three in all.
    if (startError_ != ERROR_INTERNAL_ERROR) break;
  }
  if (!created) return;
  // The thread handle is closed at once; only the process handle and id are kept.
  process_.reset(info.hProcess);
  ::CloseHandle(info.hThread);
  processId_ = info.dwProcessId;
}

StartedProgram::~StartedProgram() {
  // Nothing is done when the start failed or the process already ended; otherwise it is ended and
  // waited for, so it does not outlive the object.
  if (!started() || ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return;
  ::TerminateProcess(process_.get(), 0xDEAD);
  ::WaitForSingleObject(process_.get(), INFINITE);
}

ProcessResult StartedProgram::Wait(DWORD timeoutMs) {
  ProcessResult result;
  result.started = started();
  result.startError = startError_;
  if (!result.started) return result;
  if (::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) {
    result.timedOut = true;
    // Stacks are read while the process still exists; ending it first would leave nothing to read.
    result.stacks = DescribeThreadStacks(process_.get(), processId_);
    ::TerminateProcess(process_.get(), 0xDEAD);
    ::WaitForSingleObject(process_.get(), INFINITE);
  }
  ::GetExitCodeProcess(process_.get(), &result.exitCode);
  // After a time-out the exit code read here is the one given to TerminateProcess.
  return result;
}

ProcessResult RunDeliverable(const std::wstring& fileName, const std::wstring& arguments, DWORD timeoutMs) {
  return RunProgram(BinaryFolder() + L"\\" + fileName, arguments, timeoutMs);
}

ProcessResult RunProgram(const std::wstring& path, const std::wstring& arguments, DWORD timeoutMs) {
  return StartedProgram(path, arguments).Wait(timeoutMs);
}

::testing::AssertionResult EndedInTime(const ProcessResult& result) {
  if (!result.timedOut) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the process did not end in time; where its threads stood:\n"
                                       << result.stacks;
}

}  // namespace test
