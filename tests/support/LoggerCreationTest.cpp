// The process logger's one-time creation, with a builder of the test's own in place of the default one.
#include "support/etwlogging/CLogBuilderIf.h"
#include "support/etwlogging/LogMessage.h"
#include "support/etwlogging/LoggerHolder.h"
#include "tests/harness/ChildTest.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_builds{0};
std::atomic<bool> g_failNextBuild{false};

class CountingLogBuilder final : public ETWLogging::CLogBuilderIf_ex {
 public:
  bool Build(const wchar_t*, HINSTANCE, const wchar_t*, std::int32_t, ETWLogging::CLoggingIf**,
             Zephrane::CRegKey*) override {
    return false;
  }
  bool Build_ex(const wchar_t*, const wchar_t* groupName, HINSTANCE instance, const wchar_t* hostName, std::int32_t,
                ETWLogging::CLoggingIf** out, Zephrane::CRegKey*) override {
    ++g_builds;
    if (g_failNextBuild.exchange(false)) throw std::runtime_error("back end unavailable");
    auto* logger = new test::RecordingLogger();
    logger->Initialize(groupName, instance, hostName, nullptr);
    *out = logger;
    return true;
  }
};

CountingLogBuilder g_builder;

// The process logger is created once per process: the whole story runs in one case, in a child process of its own,
// so that this program can be run again in the same process (repeated, shuffled or filtered).
TEST(LoggerCreation, RetriesAfterAThrowingCreationThenCreatesOnceForAllThreads) {
  EXPECT_TRUE(test::PassesInChildProcess(L"LoggerCreationInTheChild.DISABLED_RetriesThenCreatesOnceForAllThreads"));
}

TEST(LoggerCreationInTheChild, DISABLED_RetriesThenCreatesOnceForAllThreads) {
  test::Watchdog watchdog;
  g_failNextBuild = true;
  EXPECT_THROW(ETWLogging::GetLogger(nullptr, L"Group", nullptr, nullptr, 0), std::runtime_error);
  EXPECT_EQ(ETWLogging::PublishedLogger(), nullptr) << "a failed creation publishes nothing";
  EXPECT_EQ(g_builds, 1);

  constexpr int kThreads = 16;
  test::Latch start(kThreads);
  std::vector<ETWLogging::LoggerHolder*> holders(kThreads, nullptr);
  std::vector<std::thread> callers;
  for (int i = 0; i < kThreads; ++i) {
    callers.emplace_back([&start, &holders, i] {
      start.ArriveAndWait();
      holders[i] = ETWLogging::GetLogger(nullptr, L"Group", nullptr, nullptr, 0);
    });
  }
  for (std::thread& caller : callers) caller.join();
  ASSERT_NE(holders[0], nullptr);
  for (ETWLogging::LoggerHolder* holder : holders) EXPECT_EQ(holder, holders[0]);
  EXPECT_EQ(g_builds, 2) << "exactly one creation after the failed one";
  EXPECT_TRUE(IsLogLevelEnabled(LOG_LEVEL_NORMAL));
  EXPECT_EQ(ETWLogging::PublishedLogger(), holders[0]);
}

}  // namespace

namespace ETWLogging {

CLogBuilderIf_ex* GetDefaultLogBuilder() { return &g_builder; }

void ReleaseDefaultLogBuilder() {}

}  // namespace ETWLogging
