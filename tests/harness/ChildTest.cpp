#include "tests/harness/ChildTest.h"

#include "support/zephrane/ProcessHelpers.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"

#include <fstream>
#include <iterator>

namespace test {
namespace {

// The running test program started again with one of its tests and further gtest options; a program whose name
// cannot be read is reported as a child that did not start, with the system's error.
ProcessResult RunChild(const std::wstring& testName, const std::wstring& options, DWORD timeoutMs) {
  std::wstring folder;
  std::wstring program;
  if (!getModuleDirectoryAndName(nullptr, folder, false, program)) {
    ProcessResult notStarted;
    notStarted.startError = ::GetLastError();
    return notStarted;
  }
  return RunDeliverable(program, L"--gtest_also_run_disabled_tests --gtest_filter=" + testName + options, timeoutMs);
}

}  // namespace

::testing::AssertionResult PassesInChildProcess(const std::wstring& testName, DWORD timeoutMs) {
  const ScratchFolder scratch(L"child");
  const std::wstring report = scratch.PathOf(L"report.xml");
  const ProcessResult child = RunChild(testName, L" \"--gtest_output=xml:" + report + L"\"", timeoutMs);
  if (!child.started) return ::testing::AssertionFailure() << "the child did not start: " << child.startError;
  if (child.timedOut) return ::testing::AssertionFailure() << "the child did not finish in time";

  std::ifstream file(report.c_str(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t summary = text.find("<testsuites ");
  if (summary == std::string::npos) {
    return ::testing::AssertionFailure() << "the child ended without a report (it crashed), exit code "
                                         << child.exitCode;
  }
  const std::string head = text.substr(summary, text.find('>', summary) - summary);
  if (head.find(" tests=\"1\"") == std::string::npos || head.find(" failures=\"0\"") == std::string::npos ||
      head.find(" errors=\"0\"") == std::string::npos || child.exitCode != 0) {
    return ::testing::AssertionFailure() << "the child's test did not pass: " << head << ", exit code "
                                         << child.exitCode;
  }
  return ::testing::AssertionSuccess();
}

ProcessResult RunTestInChildProcess(const std::wstring& testName, DWORD timeoutMs) {
  return RunChild(testName, std::wstring(), timeoutMs);
}

}  // namespace test
