#include "tests/harness/ChildTest.h"

#include "support/zephrane/ProcessHelpers.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/Watchdog.h"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace test {
namespace {

// The running test program's full path; empty, with the system's error, when it cannot be read.
std::wstring ThisProgram(DWORD& error) {
  std::wstring folder;
  std::wstring program;
  if (!getModuleDirectoryAndName(nullptr, folder, false, program)) {
    error = ::GetLastError();
    return std::wstring();
  }
  return folder + L"\\" + program;
}

// Environment variables of this process set for the life of the object (for the children it starts), then put
// back as they were.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    for (const auto& variable : variables) {
      Saved saved{variable.first, false, std::wstring()};
      const DWORD size = ::GetEnvironmentVariableW(saved.name.c_str(), nullptr, 0);
      if (size != 0) {
        std::vector<wchar_t> value(size);
        const DWORD length = ::GetEnvironmentVariableW(saved.name.c_str(), value.data(), size);
        saved.had = length < size;
        saved.value.assign(value.data(), saved.had ? length : 0);
      }
      saved_.push_back(saved);
      ::SetEnvironmentVariableW(saved.name.c_str(), variable.second.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& saved : saved_) {
      ::SetEnvironmentVariableW(saved.name.c_str(), saved.had ? saved.value.c_str() : nullptr);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  struct Saved {
    std::wstring name;
    bool had;
    std::wstring value;
  };
  std::vector<Saved> saved_;
};

// The running test program started again with these arguments, told how long it is waited for; a program whose name
// cannot be read is reported as a child that did not start, with the system's error.
ProcessResult RunThisProgram(const std::wstring& arguments, DWORD timeoutMs) {
  ProcessResult notStarted;
  const std::wstring program = ThisProgram(notStarted.startError);
  if (program.empty()) return notStarted;
  const ScopedEnvironment childTimeout({{kChildTimeoutVariable, std::to_wstring(timeoutMs)}});
  return RunProgram(program, arguments, timeoutMs);
}

// The child runs its test once, whatever GTEST_REPEAT this process was given.
std::wstring ChildOptions(const std::wstring& testName) {
  return L"--gtest_also_run_disabled_tests --gtest_repeat=1 --gtest_filter=" + testName;
}

// The value of a count attribute of the report's summary element, as "1"; empty when it has none.
std::string SummaryCount(const std::string& summary, const std::string& attribute) {
  const std::string prefix = " " + attribute + "=\"";
  const std::size_t start = summary.find(prefix);
  if (start == std::string::npos) return std::string();
  const std::size_t valueStart = start + prefix.size();
  return summary.substr(valueStart, summary.find('"', valueStart) - valueStart);
}

// Success only when the child ran exactly one test to its end, it passed, as its report tells, and the child then
// ended with exit code 0.
::testing::AssertionResult ChildPassed(const ProcessResult& child, const std::wstring& report) {
  if (!child.started) return ::testing::AssertionFailure() << "the child did not start: " << child.startError;
  const ::testing::AssertionResult ended = EndedInTime(child);
  if (!ended) return ended;

  std::ifstream file(report.c_str(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t start = text.find("<testsuites ");
  if (start == std::string::npos) {
    return ::testing::AssertionFailure() << "the child ended without a report (it crashed), exit code "
                                         << child.exitCode;
  }
  const std::string summary = text.substr(start, text.find('>', start) - start);
  if (SummaryCount(summary, "tests") != "1") {
    return ::testing::AssertionFailure() << "the child ran " << SummaryCount(summary, "tests")
                                         << " tests, not the one named: " << summary;
  }
  if (SummaryCount(summary, "failures") != "0" || SummaryCount(summary, "errors") != "0") {
    return ::testing::AssertionFailure() << "the child's test failed: " << summary;
  }
  if (child.exitCode != 0) {
    return ::testing::AssertionFailure() << "the child's test passed, but the child ended with exit code "
                                         << child.exitCode;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult PassesInChildProcess(const std::wstring& testName, DWORD timeoutMs) {
  const ScratchFolder scratch(L"child");
  const std::wstring report = scratch.PathOf(L"report.xml");
  const ProcessResult child =
      RunThisProgram(ChildOptions(testName) + L" \"--gtest_output=xml:" + report + L"\"", timeoutMs);
  return ChildPassed(child, report);
}

::testing::AssertionResult PassesInChildProcessWithArguments(const std::wstring& testName,
                                                             const std::wstring& arguments, DWORD timeoutMs) {
  const ScratchFolder scratch(L"child");
  const std::wstring report = scratch.PathOf(L"report.xml");
  const ScopedEnvironment gtestOptions({{L"GTEST_FILTER", testName},
                                        {L"GTEST_ALSO_RUN_DISABLED_TESTS", L"1"},
                                        {L"GTEST_REPEAT", L"1"},
                                        {L"GTEST_OUTPUT", L"xml:" + report}});
  return ChildPassed(RunThisProgram(arguments, timeoutMs), report);
}

ProcessResult RunTestInChildProcess(const std::wstring& testName, DWORD timeoutMs) {
  return RunThisProgram(ChildOptions(testName), timeoutMs);
}

}  // namespace test
