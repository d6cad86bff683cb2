#include "corvane/ModuleRunWatchdog.h"

#include "framework/ModularStartupImpl.h"
#include "framework/ModuleManager.h"
#include "framework/PathAPI.h"
#include "framework/XMLConfigParser.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/corvane/ProbeConfiguration.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Corvane::ModuleRunLimits;
using Corvane::ModuleRunWatchdog;
using std::chrono::milliseconds;

// Limits whose grace no test reaches: the watchdog would end the test program.
ModuleRunLimits RunLimit(milliseconds run) { return ModuleRunLimits{run, std::chrono::minutes(10)}; }

class ModuleRunWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::TestLog().Clear(); }

  test::Watchdog hangGuard_{std::chrono::seconds(30)};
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
  std::thread::id stopThread;
  {
    ModuleRunWatchdog watchdog(RunLimit(milliseconds(50)));
    ASSERT_TRUE(watchdog.handOverStop([&] {
      stopThread = std::this_thread::get_id();
      stopped.CountDown();
    }));
    stopped.Wait();  // as the manager's wait returns once stop has removed every module
    EXPECT_TRUE(watchdog.takeBackStop());
  }
  EXPECT_NE(stopThread, std::this_thread::get_id());

  // The run ended within the grace: one record.
  const std::vector<test::LoggedRecord> records = test::RecordsOf(L"ModuleRunWatchdog");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].function, L"Corvane::ModuleRunWatchdog::watch");
  EXPECT_EQ(records[0].message, L"Modules still running after 50 ms. Stopping the module manager.");
}

TEST_F(ModuleRunWatchdogTest, TakingTheStopBackWaitsForAStopThatHasBegun) {
  test::Latch entered;
  test::Latch release;
  std::atomic<bool> stopReturned{false};
  ModuleRunWatchdog watchdog(RunLimit(milliseconds(0)));
  ASSERT_TRUE(watchdog.handOverStop([&] {
    entered.CountDown();
    release.Wait();
    stopReturned = true;
  }));
  entered.Wait();
  std::thread releaser([&release] { release.CountDown(); });
  EXPECT_TRUE(watchdog.takeBackStop());
  EXPECT_TRUE(stopReturned);
  releaser.join();
}

// --- The wait of a data command over a real module manager, the bus stand-in and probe modules ----------------

class WaitForModulesTest : public ModuleRunWatchdogTest {
 protected:
  // A started manager over the probe modules; fails the test when it cannot be had.
  std::shared_ptr<Vorlund::ModuleManager> StartedManager(const std::vector<test::ProbeConfiguration::Module>& modules) {
    probes_.Write(L"modules.xml", modules);
    Vorlund::internal::ModularStartupImpl<Vorlund::ModuleManager, Vorlund::PathAPI, Vorlund::XMLConfigParser> startup;
    startup.setArguments({{L"config", folder_.PathOf(L"modules.xml")}}, {{L"data_keys", L"accnt_id"}});
    std::shared_ptr<Vorlund::ModuleManager> manager;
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
  std::shared_ptr<Vorlund::ModuleManager> manager = StartedManager({{L"Leaving", L""}});
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Corvane::waitForModules(*manager, watchdog), MODULE_STATUS_SUCCESS);
  manager.reset();
  EXPECT_EQ(probes_.Events(L"Leaving"),
            (std::vector<std::wstring>{L"initialize", L"start", L"unload", L"stop", L"uninitialize", L"destroyed"}));
  EXPECT_TRUE(test::RecordsOf(L"ModuleRunWatchdog").empty());
}

TEST_F(WaitForModulesTest, AModuleThatNeverLeavesIsStoppedAtTheLimit) {
  std::shared_ptr<Vorlund::ModuleManager> manager =
      StartedManager({{L"Leaving", L""}, {L"Staying", L"StayLoaded=1\n"}});
  ASSERT_NE(manager, nullptr);
  ModuleRunWatchdog watchdog(RunLimit(milliseconds(300)));
  EXPECT_EQ(Corvane::waitForModules(*manager, watchdog), MODULE_STATUS_TIMEOUT);
  // The watchdog's stop removed the module; the manager's own stop after it found nothing left to do.
  EXPECT_EQ(probes_.Events(L"Staying"),
            (std::vector<std::wstring>{L"initialize", L"start", L"stop", L"uninitialize", L"destroyed"}));
  EXPECT_NE(StopThread(L"Staying"), ::GetCurrentThreadId());
  EXPECT_EQ(test::RecordsOf(L"ModuleRunWatchdog").size(), 1u);
  manager.reset();
}

TEST_F(WaitForModulesTest, AManagerStartedAfterTheLimitIsStoppedWithoutWaiting) {
  ModuleRunWatchdog watchdog(RunLimit(milliseconds(0)));
  test::Latch limitPassed;
  ASSERT_TRUE(watchdog.handOverStop([&limitPassed] { limitPassed.CountDown(); }));
  limitPassed.Wait();
  EXPECT_TRUE(watchdog.takeBackStop());
  std::shared_ptr<Vorlund::ModuleManager> manager = StartedManager({{L"Staying", L"StayLoaded=1\n"}});
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Corvane::waitForModules(*manager, watchdog), MODULE_STATUS_TIMEOUT);
  EXPECT_EQ(probes_.Events(L"Staying"),
            (std::vector<std::wstring>{L"initialize", L"start", L"stop", L"uninitialize", L"destroyed"}));
  EXPECT_EQ(StopThread(L"Staying"), ::GetCurrentThreadId());
  manager.reset();
}

}  // namespace
