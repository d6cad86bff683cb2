// The process logger's one-time creation, with a builder of the test's own in place of the default one.
#include "support/etwlogging/CLogBuilderIf.h"
#include "support/etwlogging/LogMessage.h"
#include "support/etwlogging/LoggerHolder.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

constexpr auto kWatchdog = std::chrono::seconds(30);

// The whole story runs in one case: the process logger is created once per process.
TEST(LoggerCreation, RetriesAfterAThrowingCreationThenCreatesOnceForAllThreads) {
  g_failNextBuild = true;
  EXPECT_THROW(ETWLogging::GetLogger(nullptr, L"Group", nullptr, nullptr, 0), std::runtime_error);
  EXPECT_EQ(ETWLogging::PublishedLogger(), nullptr) << "a failed creation publishes nothing";
  EXPECT_EQ(g_builds, 1);

  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<std::future<ETWLogging::LoggerHolder*>> callers;
  for (int i = 0; i < kThreads; ++i) {
    callers.push_back(std::async(std::launch::async, [&ready] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      return ETWLogging::GetLogger(nullptr, L"Group", nullptr, nullptr, 0);
    }));
  }
  std::vector<ETWLogging::LoggerHolder*> holders;
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(kWatchdog), std::future_status::ready) << "creation deadlocked";
    holders.push_back(caller.get());
  }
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
