#include "corvane/ModuleRunWatchdog.h"

#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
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

}  // namespace
