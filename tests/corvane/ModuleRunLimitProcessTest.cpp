// The limits of a data command's module run, on the command's own road: each test runs "/setenrollmentdata" through
// the program's entry in a child process of this test program, over probe modules in an install folder of its own,
// and reads the child's exit code, its log files and the probes' traces. The limits pass only when the child skips
// the run's clock ahead: the run limit once a probe has reached the state its case needs (started, stuck in a call)
// and, where the owner of the run waits for the modules, once it has handed its stop over to the watchdog and begun
// to wait; the grace, where a case lets it pass, once the run is stuck for good, in two steps: to just short of it,
// where the child records that the run still goes, then to it. The program logs to files here (this program does not
// record its log in memory), each line with the thread that wrote it, so a record written before the process was
// ended is there to read, and the child reads its own log to know how far the run got.
#include "corvane/Corvane.h"
#include "corvane/ModuleRunLimits.h"
#include "support/etwlogging/LogMessage.h"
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
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {

using Corvane::ModuleRunLimits;

constexpr DWORD kFailed = static_cast<DWORD>(-1);
constexpr wchar_t kProgramName[] = L"corvane_run_limit_tests";

const test::ExpectedLogRecord kOwnerWaits = {L"ModuleManager", 95, L"Entering ModuleManager::wait"};
const test::ExpectedLogRecord kStopBegins = {L"ModuleManager", 78, L"Entering ModuleManager::stop"};
const test::ExpectedLogRecord kLimitPassed = {L"ModuleRunWatchdog", 26,
                                              L"Modules still running after 1200000 ms. Stopping the module manager."};
const test::ExpectedLogRecord kProcessEnded = {
    L"ModuleRunWatchdog", 41, L"Module run still not ended 900000 ms after its limit. Ending the process."};
// The child's own record, written once the watchdog has seen the clock just short of the grace and still waits.
const test::ExpectedLogRecord kGoingShortOfTheGrace = {L"ModuleRunLimitChild", 1,
                                                       L"Run still going 1 ms short of its grace."};

// The limit passes a minute late, so that a grace counted from when the watchdog found it passed, and not from the
// limit itself, would end the run a minute late.
constexpr std::chrono::minutes kLimitPassesLate{1};
constexpr std::chrono::milliseconds kShortOfTheGrace{1};

struct LimitedRun {
  const char* label;
  std::vector<test::ProbeConfiguration::Module> modules;
  // The run limit passes once this module has recorded this event,
  std::wstring limitAfterModule;
  std::wstring limitAfterEvent;
  // and, where the owner of the run reaches its wait, once it has handed its stop over and begun to wait: the
  // watchdog's stop is then the road taken.
  bool ownerWaits;
  // The grace passes too, once the run is stuck: after the limit, or, where the owner waits, once the watchdog's
  // stop has begun (it never returns), and the watchdog times the grace; otherwise it never does.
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
     true,
     false,
     kStoppedRunErrors,
     {{L"Leaving", {L"initialize", L"start", L"unload", L"stop", L"uninitialize", L"destroyed"}},
      {L"Staying", {L"initialize", L"start", L"stop", L"uninitialize", L"destroyed"}}}},
    {"AnInitializeThatNeverReturnsEndsTheProcess",
     {{L"Stuck", L"HangIn=initialize\n"}},
     L"Stuck",
     L"initialize",
     false,
     true,
     {kLimitPassed, kProcessEnded},
     {{L"Stuck", {L"initialize"}}}},
    {"AStartThatNeverReturnsEndsTheProcess",
     {{L"Stuck", L"HangIn=start\n"}},
     L"Stuck",
     L"start",
     false,
     true,
     {kLimitPassed, kProcessEnded},
     {{L"Stuck", {L"initialize", L"start"}}}},
    // The watchdog's stop waits in the bus for the stuck callback.
    {"ACallbackThatNeverReturnsEndsTheProcess",
     {{L"Publisher", L"Publish=Probe.Topic\n"}, {L"Receiver", L"UnloadOn=Probe.Topic\nHangIn=callback\n"}},
     L"Receiver",
     L"received",
     true,
     true,
     {kLimitPassed, kProcessEnded},
     {{L"Receiver", {L"initialize", L"start", L"received"}}}},
};

void PrintTo(const LimitedRun& run, std::ostream* out) { *out << run.label; }

std::string Label(const ::testing::TestParamInfo<LimitedRun>& info) { return info.param.label; }

// Waits until the running program's log holds a record at the record's place.
void WaitForRecord(const test::ExpectedLogRecord& record) {
  test::WaitForFileLogRecord(L"Corvane", kProgramName, record.sourceFile, record.line);
}

// Passes the grace of a stuck run in two steps: to just short of it, where the run must still go, then to it.
void PassTheGrace(test::SkippingRunClock& clock, std::chrono::milliseconds grace) {
  clock.WaitForWaiter();
  clock.Skip(grace - kLimitPassesLate - kShortOfTheGrace);
  if (clock.Waiters() == 1) {
    LogRecord(LOG_LEVEL_NORMAL, kGoingShortOfTheGrace.sourceFile.c_str(), L"PassTheGrace", kGoingShortOfTheGrace.line,
              L"%s", kGoingShortOfTheGrace.message.c_str());
  }
  clock.Skip(kShortOfTheGrace);
}

// The run as Corvane.exe makes it, in the child, over the probes its parent laid out in the install folder; the
// process's exit code is the program's. A run that never ends is found by the parent, which reads its threads'
// stacks and ends it.
class ModuleRunLimitChild : public ::testing::TestWithParam<LimitedRun> {};

TEST_P(ModuleRunLimitChild, DISABLED_SetEnrollmentData) {
  const test::Watchdog hangGuard;
  const std::wstring installFolder = test::InstallDirValue::Text();
  ASSERT_FALSE(installFolder.empty());
  const test::ProbeConfiguration probes(installFolder);
  const LimitedRun& run = GetParam();
  // Only the skips pass the limits: one timed on any other clock leaves the run hanging past the parent's wait.
  test::SkippingRunClock clock;
  const ModuleRunLimits limits = test::LimitsOn(clock);
  std::thread limit([&] {
    probes.WaitForEvent(run.limitAfterModule, run.limitAfterEvent);
    if (run.ownerWaits) WaitForRecord(kOwnerWaits);
    clock.Skip(limits.run + kLimitPassesLate);
    if (!run.gracePasses) return;
    if (run.ownerWaits) WaitForRecord(kStopBegins);
    PassTheGrace(clock, limits.grace);
  });
  const int exitCode = Corvane::RunProgram(::GetModuleHandleW(nullptr), L"/setenrollmentdata", limits);
  limit.join();
  ::ExitProcess(static_cast<UINT>(exitCode));
}

INSTANTIATE_TEST_SUITE_P(Runs, ModuleRunLimitChild, ::testing::ValuesIn(kLimitedRuns), Label);

// The position of the first record of the log at the record's place, from position from on; log.size() when none.
std::size_t PositionOf(const std::vector<test::FileLogRecord>& log, const test::ExpectedLogRecord& record,
                       std::size_t from = 0) {
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i].sourceFile == record.sourceFile && log[i].line == record.line) return i;
  }
  return log.size();
}

// The watchdog's stop ran on a thread of its own: neither the owner's, which waits for the modules, nor the
// watchdog's, which goes on timing the grace.
void ExpectTheStopOnAThreadOfItsOwn(const std::vector<test::FileLogRecord>& log) {
  const std::size_t owner = PositionOf(log, kOwnerWaits);
  const std::size_t watchdog = PositionOf(log, kLimitPassed);
  const std::size_t stop = PositionOf(log, kStopBegins, watchdog);
  ASSERT_LT(owner, log.size());
  ASSERT_LT(stop, log.size());
  EXPECT_NE(log[stop].threadId, log[owner].threadId) << "the stop ran on the owner's thread";
  EXPECT_NE(log[stop].threadId, log[watchdog].threadId) << "the stop ran on the watchdog's own thread";
}

// The run was still going just short of its grace: the child's record of it stands between the watchdog's two.
void ExpectTheRunGoingShortOfTheGrace(const std::vector<test::FileLogRecord>& log) {
  const std::size_t going = PositionOf(log, kGoingShortOfTheGrace, PositionOf(log, kLimitPassed));
  ASSERT_LT(going, log.size()) << "the run had ended, or was being ended, short of its grace";
  EXPECT_LT(PositionOf(log, kProcessEnded, going), log.size()) << "the process was ended before the grace passed";
}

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
  ASSERT_TRUE(test::EndedInTime(child)) << "its log:\n" << test::DescribeFileLog(L"Corvane", kProgramName);
  EXPECT_EQ(child.exitCode, kFailed);
  const std::vector<test::FileLogRecord> log = test::ReadFileLog(L"Corvane", kProgramName);
  test::ExpectErrorRecords(log, GetParam().errors);
  if (GetParam().ownerWaits) ExpectTheStopOnAThreadOfItsOwn(log);
  if (GetParam().gracePasses) ExpectTheRunGoingShortOfTheGrace(log);
  for (const auto& module : GetParam().events) {
    std::vector<std::wstring> expected = module.second;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedEvents(module.first), expected) << module.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ModuleRunLimitTest, ::testing::ValuesIn(kLimitedRuns), Label);

}  // namespace
