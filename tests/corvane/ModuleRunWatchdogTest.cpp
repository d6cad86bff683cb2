#include "corvane/ModuleRunWatchdog.h"

#include "framework/ModularStartupImpl.h"
#include "framework/ModuleManager.h"
#include "framework/PathAPI.h"
#include "framework/XMLConfigParser.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/corvane/ProbeConfiguration.h"
#include "tests/corvane/SkippingRunClock.h"
#include "tests/harness/Latch.h"
#include "tests/harness/LoadedLibrary.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Corvane::ModuleRunLimits;
using Corvane::ModuleRunWatchdog;

class ModuleRunWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::TestLog().Clear(); }

  // Whether the thread has waited on the run's clock, as a watchdog's own thread does to time the limits.
  bool ClockWaitedOn(DWORD thread) {
    const std::vector<DWORD> waiting = clock_.WaitingThreads();
    return std::find(waiting.begin(), waiting.end(), thread) != waiting.end();
  }

  test::Watchdog hangGuard_{std::chrono::seconds(30)};
  // The run limit passes when a test skips it; the grace never does here, as it would end the test program.
  test::SkippingRunClock clock_;
};

TEST_F(ModuleRunWatchdogTest, ARunThatEndsInTimeIsNotStopped) {
  std::atomic<int> stops{0};
  {
    ModuleRunWatchdog watchdog{ModuleRunLimits()};
    EXPECT_TRUE(watchdog.handOverStop([&stops] { ++stops; }));
    EXPECT_FALSE(watchdog.takeBackStop());  // at once, not after the limit
  }
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(test::TestLog().Records().empty());
}

TEST_F(ModuleRunWatchdogTest, ARunPastTheLimitIsStoppedFromAThreadOfItsOwn) {
  test::Latch stopped;
  DWORD stopThread = 0;
  {
    ModuleRunWatchdog watchdog(test::LimitsOn(clock_));
    ASSERT_TRUE(watchdog.handOverStop([&] {
      stopThread = ::GetCurrentThreadId();
      stopped.CountDown();
    }));
    clock_.Skip(test::kTestRunLimit);
    stopped.Wait();  // as the manager's wait returns once stop has removed every module
    EXPECT_TRUE(watchdog.takeBackStop());
  }
  // Neither the owner's thread nor the one that times the limits: a stop stuck there would leave the grace untimed.
  EXPECT_NE(stopThread, ::GetCurrentThreadId());
  EXPECT_FALSE(ClockWaitedOn(stopThread)) << "the stop ran on the watchdog's own thread";

  // The run ended within the grace: one record.
  const std::vector<test::LoggedRecord> records = test::RecordsOf(L"ModuleRunWatchdog");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].function, L"Corvane::ModuleRunWatchdog::watch");
  EXPECT_EQ(records[0].message, L"Modules still running after 1200000 ms. Stopping the module manager.");
}

TEST_F(ModuleRunWatchdogTest, TakingTheStopBackWaitsForAStopThatHasBegun) {
  test::Latch entered;
  test::Latch release;
  test::Latch takenBack;
  std::atomic<bool> stopReturned{false};
  ModuleRunWatchdog watchdog(test::LimitsOn(clock_));
  ASSERT_TRUE(watchdog.handOverStop([&] {
    entered.CountDown();
    release.Wait();
    stopReturned = true;
  }));
  clock_.Skip(test::kTestRunLimit);
  entered.Wait();
  // The stop is released once takeBackStop has returned, or after a while: a takeBackStop that does not wait for it
  // returns before the stop can.
  std::thread releaser([&] {
    takenBack.WaitFor(std::chrono::milliseconds(200));
    release.CountDown();
  });
  EXPECT_TRUE(watchdog.takeBackStop());
  EXPECT_TRUE(stopReturned);
  takenBack.CountDown();
  releaser.join();
}

// --- The wait of a data command over a real module manager, the bus stand-in and probe modules ----------------

// A module manager that tells when its owner has begun to wait for the modules.
class WaitReportingManager : public Vorlund::ModuleManager {
 public:
  using Vorlund::ModuleManager::ModuleManager;

  ModuleStatus wait() override {
    waiting.CountDown();
    return Vorlund::ModuleManager::wait();
  }

  test::Latch waiting;
};

class WaitForModulesTest : public ModuleRunWatchdogTest {
 protected:
  // The manager loads and frees the bus and the probe library in every test: both stay loaded for the program.
  void SetUp() override {
    ModuleRunWatchdogTest::SetUp();
    for (const wchar_t* library : {L"Quorlink.dll", L"ProbeModule.dll"}) {
      const test::LoadedLibrary& loaded = test::LoadedForTheProgram(library);
      ASSERT_TRUE(loaded.module.valid()) << "LoadLibraryW failed with " << loaded.error;
    }
  }

  // A started manager over the probe modules; fails the test when it cannot be had.
  std::shared_ptr<WaitReportingManager> StartedManager(const std::vector<test::ProbeConfiguration::Module>& modules) {
    probes_.Write(L"modules.xml", modules);
    Vorlund::internal::ModularStartupImpl<WaitReportingManager, Vorlund::PathAPI, Vorlund::XMLConfigParser> startup;
    startup.setArguments({{L"config", folder_.PathOf(L"modules.xml")}}, {{L"data_keys", L"accnt_id"}});
    std::shared_ptr<WaitReportingManager> manager;
    EXPECT_EQ(startup.startModuleManager(manager, false), MODULE_STATUS_SUCCESS);
    if (manager) {
      EXPECT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
    }
    return manager;
  }

  // The thread on which a module was stopped.
  DWORD StopThread(const std::wstring& module) const {
    for (const test::TraceCall& call : probes_.Trace(module)) {
      if (call.exportName == L"stop") return call.thread;
    }
    return 0;
  }

  test::ScratchFolder folder_{L"module_run"};
  test::ProbeConfiguration probes_{folder_.Path()};
};

TEST_F(WaitForModulesTest, ModulesThatLeaveEndTheWaitBeforeTheLimit) {
  ModuleRunWatchdog watchdog{ModuleRunLimits()};
  std::shared_ptr<WaitReportingManager> manager = StartedManager({{L"Leaving", L""}});
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Corvane::waitForModules(*manager, watchdog), MODULE_STATUS_SUCCESS);
  manager.reset();
  EXPECT_EQ(probes_.Events(L"Leaving"),
            (std::vector<std::wstring>{L"initialize", L"start", L"unload", L"stop", L"uninitialize", L"destroyed"}));
  EXPECT_TRUE(test::RecordsOf(L"ModuleRunWatchdog").empty());
}

TEST_F(WaitForModulesTest, AModuleThatNeverLeavesIsStoppedAtTheLimit) {
  std::shared_ptr<WaitReportingManager> manager =
      StartedManager({{L"Leaving", L""}, {L"Staying", L"StayLoaded=1\n"}});
  ASSERT_NE(manager, nullptr);
  ModuleRunWatchdog watchdog(test::LimitsOn(clock_));
  // The limit passes while the owner waits, the manager's stop handed over to the watchdog.
  std::thread limit([this, &manager] {
    manager->waiting.Wait();
    clock_.Skip(test::kTestRunLimit);
  });
  const ModuleStatus status = Corvane::waitForModules(*manager, watchdog);
  limit.join();
  EXPECT_EQ(status, MODULE_STATUS_TIMEOUT);
  // The watchdog's stop removed the module; the manager's own stop after it found nothing left to do.
  EXPECT_EQ(probes_.Events(L"Staying"),
            (std::vector<std::wstring>{L"initialize", L"start", L"stop", L"uninitialize", L"destroyed"}));
  EXPECT_NE(StopThread(L"Staying"), ::GetCurrentThreadId());
  EXPECT_FALSE(ClockWaitedOn(StopThread(L"Staying"))) << "the stop ran on the watchdog's own thread";
  EXPECT_EQ(test::RecordsOf(L"ModuleRunWatchdog").size(), 1u);
  manager.reset();
}

TEST_F(WaitForModulesTest, AManagerStartedAfterTheLimitIsStoppedWithoutWaiting) {
  ModuleRunWatchdog watchdog(test::LimitsOn(clock_));
  test::Latch limitPassed;
  ASSERT_TRUE(watchdog.handOverStop([&limitPassed] { limitPassed.CountDown(); }));
  clock_.Skip(test::kTestRunLimit);
  limitPassed.Wait();
  EXPECT_TRUE(watchdog.takeBackStop());
  std::shared_ptr<WaitReportingManager> manager = StartedManager({{L"Staying", L"StayLoaded=1\n"}});
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Corvane::waitForModules(*manager, watchdog), MODULE_STATUS_TIMEOUT);
  EXPECT_EQ(manager->waiting.Arrivals(), 0u);
  EXPECT_EQ(probes_.Events(L"Staying"),
            (std::vector<std::wstring>{L"initialize", L"start", L"stop", L"uninitialize", L"destroyed"}));
  EXPECT_EQ(StopThread(L"Staying"), ::GetCurrentThreadId());
  manager.reset();
}

}  // namespace
