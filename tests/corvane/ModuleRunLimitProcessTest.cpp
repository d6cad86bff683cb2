// The limits of a data command's module run, on the command's own road: each test runs "/setenrollmentdata" through
// the program's entry in a child process of this test program, over probe modules in an install folder of its own,
// and reads the child's exit code, its log files and the probes' traces. The run limit passes when the child skips
// the run's clock ahead, once a probe has reached the state its case needs (started, stuck in a call); the grace,
// where a case lets it pass, passes in real time. The program logs to files here (this program does not record its
// log in memory), so a record written before the process was ended is there to read.
#include "corvane/Corvane.h"
#include "corvane/ModuleRunLimits.h"
#include "tests/corvane/InstallDirValue.h"
#include "tests/corvane/ProbeConfiguration.h"
#include "tests/corvane/SkippingRunClock.h"
#include "tests/harness/ChildTest.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Corvane::ModuleRunLimits;

constexpr DWORD kFailed = static_cast<DWORD>(-1);
constexpr wchar_t kProgramName[] = L"corvane_run_limit_tests";
// The grace of the runs that end the process: it passes in real time while the run is stuck for ever.
constexpr std::chrono::seconds kGrace(2);

const test::ExpectedLogRecord kLimitPassed = {L"ModuleRunWatchdog", 26,
                               L"Modules still running after 600000 ms. Stopping the module manager."};
const test::ExpectedLogRecord kProcessEnded = {L"ModuleRunWatchdog", 41,
                                L"Module run still not ended 2000 ms after its limit. Ending the process."};

struct LimitedRun {
  const char* label;
  std::vector<test::ProbeConfiguration::Module> modules;
  // The run limit passes once this module has recorded this event.
  std::wstring limitAfterModule;
  std::wstring limitAfterEvent;
  // The grace passes too (the run is stuck); otherwise it never does.
  bool gracePasses;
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
     L"Staying",
     L"start",
     false,
     kStoppedRunErrors,
     {{L"Leaving", {L"initialize", L"start", L"unload", L"stop", L"uninitialize", L"destroyed"}},
      {L"Staying", {L"initialize", L"start", L"stop", L"uninitialize", L"destroyed"}}}},
    {"AnInitializeThatNeverReturnsEndsTheProcess",
     {{L"Stuck", L"HangIn=initialize\n"}},
     L"Stuck",
     L"initialize",
     true,
     {kLimitPassed, kProcessEnded},
     {{L"Stuck", {L"initialize"}}}},
    {"AStartThatNeverReturnsEndsTheProcess",
     {{L"Stuck", L"HangIn=start\n"}},
     L"Stuck",
     L"start",
     true,
     {kLimitPassed, kProcessEnded},
     {{L"Stuck", {L"initialize", L"start"}}}},
    // The watchdog's stop waits in the bus for the stuck callback.
    {"ACallbackThatNeverReturnsEndsTheProcess",
     {{L"Publisher", L"Publish=Probe.Topic\n"}, {L"Receiver", L"UnloadOn=Probe.Topic\nHangIn=callback\n"}},
     L"Receiver",
     L"received",
     true,
     {kLimitPassed, kProcessEnded},
     {{L"Receiver", {L"initialize", L"start", L"received"}}}},
};

void PrintTo(const LimitedRun& run, std::ostream* out) { *out << run.label; }

std::string Label(const ::testing::TestParamInfo<LimitedRun>& info) { return info.param.label; }

// The run as Corvane.exe makes it, in the child, over the probes its parent laid out in the install folder; the
// process's exit code is the program's. A run that never ends is ended by the test watchdog with exit code 3.
class ModuleRunLimitChild : public ::testing::TestWithParam<LimitedRun> {};

TEST_P(ModuleRunLimitChild, DISABLED_SetEnrollmentData) {
  const test::Watchdog hangGuard;
  const std::wstring installFolder = test::InstallDirValue::Text();
  ASSERT_FALSE(installFolder.empty());
  const test::ProbeConfiguration probes(installFolder);
  test::SkippingRunClock clock;
  const ModuleRunLimits limits{ModuleRunLimits::kRunLimit, GetParam().gracePasses ? kGrace : ModuleRunLimits::kRunLimit,
                               &clock};
  std::thread limit([&] {
    probes.WaitForEvent(GetParam().limitAfterModule, GetParam().limitAfterEvent);
    clock.Skip(limits.run);
  });
  const int exitCode = Corvane::RunProgram(::GetModuleHandleW(nullptr), L"/setenrollmentdata", limits);
  limit.join();
  ::ExitProcess(static_cast<UINT>(exitCode));
}

INSTANTIATE_TEST_SUITE_P(Runs, ModuleRunLimitChild, ::testing::ValuesIn(kLimitedRuns), Label);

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
  const std::string label = GetParam().label;
  const test::ProcessResult child = test::RunTestInChildProcess(
      L"Runs/ModuleRunLimitChild.DISABLED_SetEnrollmentData/" + std::wstring(label.begin(), label.end()));
  ASSERT_TRUE(child.started) << "CreateProcessW error " << child.startError;
  ASSERT_TRUE(test::EndedInTime(child));
  EXPECT_EQ(child.exitCode, kFailed);
  test::ExpectErrorRecords(test::ReadFileLog(L"Corvane", kProgramName), GetParam().errors);
  for (const auto& module : GetParam().events) {
    std::vector<std::wstring> expected = module.second;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedEvents(module.first), expected) << module.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ModuleRunLimitTest, ::testing::ValuesIn(kLimitedRuns), Label);

}  // namespace
