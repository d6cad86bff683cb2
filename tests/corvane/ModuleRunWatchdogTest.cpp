#include "corvane/ModuleRunWatchdog.h"

#include "framework/ModularStartupImpl.h"
#include "framework/ModuleManager.h"
#include "framework/PathAPI.h"
#include "framework/XMLConfigParser.h"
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

using Corvane::ModuleRunWatchdog;
using std::chrono::milliseconds;

class ModuleRunWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::TestLog().Clear(); }

  test::Watchdog hangGuard_{std::chrono::seconds(30)};
};

TEST_F(ModuleRunWatchdogTest, ARunThatEndsInTimeIsNotStopped) {
  std::atomic<int> stops{0};
  ModuleRunWatchdog watchdog(std::chrono::minutes(10), [&stops] { ++stops; });
  EXPECT_FALSE(watchdog.disarm());  // at once, not after the limit
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(test::TestLog().Records().empty());
}

TEST_F(ModuleRunWatchdogTest, ARunPastTheLimitIsStoppedFromTheWatchdogsThread) {
  test::Latch stopped;
  std::thread::id stopThread;
  ModuleRunWatchdog watchdog(milliseconds(50), [&] {
    stopThread = std::this_thread::get_id();
    stopped.CountDown();
  });
  stopped.Wait();  // as the manager's wait returns once stop has removed every module
  EXPECT_TRUE(watchdog.disarm());
  EXPECT_NE(stopThread, std::this_thread::get_id());

  const std::vector<test::LoggedRecord> records = test::RecordsOf(L"ModuleRunWatchdog");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].function, L"Corvane::ModuleRunWatchdog::watch");
  EXPECT_EQ(records[0].message, L"Modules still running after 50 ms. Stopping the module manager.");
}

TEST_F(ModuleRunWatchdogTest, DisarmingWaitsForAStopThatHasBegun) {
  test::Latch entered;
  test::Latch release;
  std::atomic<bool> stopReturned{false};
  ModuleRunWatchdog watchdog(milliseconds(0), [&] {
    entered.CountDown();
    release.Wait();
    stopReturned = true;
  });
  entered.Wait();
  std::thread releaser([&release] { release.CountDown(); });
  EXPECT_TRUE(watchdog.disarm());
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

  test::ScratchFolder folder_{L"module_run"};
  test::ProbeConfiguration probes_{folder_.Path()};
};

TEST_F(WaitForModulesTest, ModulesThatLeaveEndTheWaitBeforeTheLimit) {
  std::shared_ptr<Vorlund::ModuleManager> manager = StartedManager({{L"Leaving", L""}});
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Corvane::waitForModules(*manager, std::chrono::minutes(10)), MODULE_STATUS_SUCCESS);
  manager.reset();
  EXPECT_EQ(probes_.Events(L"Leaving"),
            (std::vector<std::wstring>{L"initialize", L"start", L"unload", L"stop", L"uninitialize", L"destroyed"}));
  EXPECT_TRUE(test::RecordsOf(L"ModuleRunWatchdog").empty());
}

TEST_F(WaitForModulesTest, AModuleThatNeverLeavesIsStoppedAtTheLimit) {
  std::shared_ptr<Vorlund::ModuleManager> manager =
      StartedManager({{L"Leaving", L""}, {L"Staying", L"StayLoaded=1\n"}});
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Corvane::waitForModules(*manager, milliseconds(300)), MODULE_STATUS_TIMEOUT);
  // The watchdog's stop removed the module; the manager's own stop after it found nothing left to do.
  EXPECT_EQ(probes_.Events(L"Staying"),
            (std::vector<std::wstring>{L"initialize", L"start", L"stop", L"uninitialize", L"destroyed"}));
  EXPECT_EQ(test::RecordsOf(L"ModuleRunWatchdog").size(), 1u);
  manager.reset();
}

}  // namespace
