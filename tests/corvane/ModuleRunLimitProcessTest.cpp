// The limits of a data command's module run, on the command's own road: each test runs "/setenrollmentdata" through
// the program's entry with short limits in a child process of this test program, over probe modules in an install
// folder of its own, and reads the child's exit code, its log files and the probes' traces. The program logs to
// files here (this program does not record its log in memory), so a record written before the process was ended
// is there to read.
#include "corvane/Corvane.h"
#include "corvane/ModuleRunLimits.h"
#include "tests/corvane/InstallDirValue.h"
#include "tests/corvane/ProbeConfiguration.h"
#include "tests/harness/ChildTest.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr DWORD kFailed = static_cast<DWORD>(-1);
constexpr wchar_t kChildTest[] = L"ModuleRunLimitChild.DISABLED_SetEnrollmentData";
constexpr wchar_t kProgramName[] = L"corvane_run_limit_tests";

// Long enough for the probes to reach the state a case needs (started, stuck in a call) on a busy machine, and for
// a stop that works to end the run within the grace.
const Corvane::ModuleRunLimits kShortLimits{std::chrono::seconds(2), std::chrono::seconds(2)};

// The run as Corvane.exe makes it, its exit code that of the process. A run that never ends is ended by the test
// watchdog with exit code 3.
TEST(ModuleRunLimitChild, DISABLED_SetEnrollmentData) {
  const test::Watchdog hangGuard(std::chrono::seconds(30));
  const int exitCode = Corvane::RunProgram(::GetModuleHandleW(nullptr), L"/setenrollmentdata", kShortLimits);
  ::ExitProcess(static_cast<UINT>(exitCode));
}

const test::ExpectedLogRecord kLimitPassed = {L"ModuleRunWatchdog", 26,
                               L"Modules still running after 2000 ms. Stopping the module manager."};
const test::ExpectedLogRecord kProcessEnded = {L"ModuleRunWatchdog", 41,
                                L"Module run still not ended 2000 ms after its limit. Ending the process."};

struct LimitedRun {
  const char* label;
  std::vector<test::ProbeConfiguration::Module> modules;
  // The error records of the whole run, in order.
  std::vector<test::ExpectedLogRecord> errors;
  // What each module recorded, in any order: a bus callback may run before the receiver's own start.
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> events;
};

// The stop at the limit works: the command fails as a run that timed out, and the process ends on its own.
const std::vector<test::ExpectedLogRecord> kStoppedRunErrors = {
    kLimitPassed,
    {L"CorvaneImpl", 175, L"Failed to start modules, status = -2147483635"},
    {L"CorvaneImpl", 83, L" _executeModules() failed."},
    {L"CorvaneImpl", 62, L"Failed ExecuteCommand with result 0x8000000D"}};

const LimitedRun kLimitedRuns[] = {
    {"AModuleThatNeverLeavesIsStopped",
     {{L"Leaving", L""}, {L"Staying", L"StayLoaded=1\n"}},
     kStoppedRunErrors,
     {{L"Leaving", {L"initialize", L"start", L"unload", L"stop", L"uninitialize", L"destroyed"}},
      {L"Staying", {L"initialize", L"start", L"stop", L"uninitialize", L"destroyed"}}}},
    {"AnInitializeThatNeverReturnsEndsTheProcess",
     {{L"Stuck", L"HangIn=initialize\n"}},
     {kLimitPassed, kProcessEnded},
     {{L"Stuck", {L"initialize"}}}},
    {"AStartThatNeverReturnsEndsTheProcess",
     {{L"Stuck", L"HangIn=start\n"}},
     {kLimitPassed, kProcessEnded},
     {{L"Stuck", {L"initialize", L"start"}}}},
    // The watchdog's stop waits in the bus for the stuck callback.
    {"ACallbackThatNeverReturnsEndsTheProcess",
     {{L"Publisher", L"Publish=Probe.Topic\n"}, {L"Receiver", L"UnloadOn=Probe.Topic\nHangIn=callback\n"}},
     {kLimitPassed, kProcessEnded},
     {{L"Receiver", {L"initialize", L"start", L"received"}}}},
};

class ModuleRunLimitTest : public ::testing::TestWithParam<LimitedRun> {
 protected:
  void SetUp() override { installDir_.SetText(REG_SZ, installFolder_.Path()); }

  std::vector<std::wstring> SortedEvents(const std::wstring& module) const {
    std::vector<std::wstring> events = probes_.Events(module);
    std::sort(events.begin(), events.end());
    return events;
  }

  test::ScopedFileLogging fileLogging_;
  test::InstallDirValue installDir_;
  test::ScratchFolder installFolder_{L"corvane_run_limit"};
  test::ProbeConfiguration probes_{installFolder_.Path()};
};

TEST_P(ModuleRunLimitTest, EndsTheRunWithMinusOneAndItsRecords) {
  probes_.Write(L"CorvaneModules.xml", GetParam().modules);
  const test::ProcessResult child = test::RunTestInChildProcess(kChildTest);
  ASSERT_TRUE(child.started) << "CreateProcessW error " << child.startError;
  ASSERT_FALSE(child.timedOut);
  EXPECT_EQ(child.exitCode, kFailed);
  test::ExpectErrorRecords(test::ReadFileLog(L"Corvane", kProgramName), GetParam().errors);
  for (const auto& module : GetParam().events) {
    std::vector<std::wstring> expected = module.second;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedEvents(module.first), expected) << module.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ModuleRunLimitTest, ::testing::ValuesIn(kLimitedRuns),
                         [](const ::testing::TestParamInfo<LimitedRun>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
