// The helpers that run one of a test program's own tests in a child process: every way a child can go wrong fails
// the calling test with its reason, and a child that does not end in time is shown with its threads' stacks.
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ChildTest.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

namespace {

// The wait for a child that never ends by itself.
constexpr DWORD kHungChildWaitMs = 5000;
constexpr DWORD kChildWaitMs = 60000;

// --- The children's bodies, run only in a child by the cases below ---------------------------------------------

TEST(ChildBody, DISABLED_Passes) {}

TEST(ChildBody, DISABLED_Fails) { ADD_FAILURE() << "the child's own failure"; }

// On a thread of its own, where no handler of the test framework catches the fault.
TEST(ChildBody, DISABLED_Crashes) {
  std::thread([] {
    volatile int* const nowhere = nullptr;
    *nowhere = 1;
  }).join();
}

// Ends its process with exit code 0 before gtest writes its report, as a stack overflow under Wine can.
TEST(ChildBody, DISABLED_EndsWithExitCodeZero) { ::TerminateProcess(::GetCurrentProcess(), 0); }

// Under a hang guard far shorter than its parent's wait: the parent must still find it hung and read its stacks.
TEST(ChildBody, DISABLED_Hangs) {
  const test::Watchdog hangGuard(std::chrono::seconds(1));
  ::Sleep(INFINITE);
}

// Passes; the process then ends with exit code 7, after its report has been written.
TEST(ChildBody, DISABLED_PassesThenExitsWithSeven) {
  std::atexit([] { ::TerminateProcess(::GetCurrentProcess(), 7); });
}

// --- The cases ---------------------------------------------------------------------------------------------------

enum class Helper { kPlain, kWithArguments };

::testing::AssertionResult RunChild(Helper helper, const std::wstring& testName, DWORD timeoutMs) {
  return helper == Helper::kPlain ? test::PassesInChildProcess(testName, timeoutMs)
                                  : test::PassesInChildProcessWithArguments(testName, L"", timeoutMs);
}

std::string HelperLabel(Helper helper) { return helper == Helper::kPlain ? "Plain" : "WithArguments"; }

struct BadChild {
  const char* label;
  const wchar_t* testName;
  DWORD timeoutMs;
  const char* reason;  // what the failure says
};

const BadChild kBadChildren[] = {
    {"AFailedTest", L"ChildBody.DISABLED_Fails", kChildWaitMs, "the child's test failed: <testsuites "},
    {"ACrash", L"ChildBody.DISABLED_Crashes", kChildWaitMs, "the child ended without a report (it crashed)"},
    {"AnEndWithExitCodeZeroWithoutAReport", L"ChildBody.DISABLED_EndsWithExitCodeZero", kChildWaitMs,
     "the child ended without a report (it crashed), exit code 0"},
    {"AHang", L"ChildBody.DISABLED_Hangs", kHungChildWaitMs,
     "the process did not end in time; where its threads stood:\nthread 0x"},
    {"AnExitCodeAfterPassing", L"ChildBody.DISABLED_PassesThenExitsWithSeven", kChildWaitMs,
     "the child's test passed, but the child ended with exit code 7"},
    {"ANameOfNoTest", L"ChildBody.DISABLED_NoSuchTest", kChildWaitMs, "the child ran 0 tests, not the one named"},
};

class BadChildTest : public ::testing::TestWithParam<std::tuple<BadChild, Helper>> {};

TEST_P(BadChildTest, FailsWithItsReason) {
  const BadChild& child = std::get<0>(GetParam());
  const ::testing::AssertionResult result = RunChild(std::get<1>(GetParam()), child.testName, child.timeoutMs);
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find(child.reason), std::string::npos) << result.message();
}

INSTANTIATE_TEST_SUITE_P(Children, BadChildTest,
                         ::testing::Combine(::testing::ValuesIn(kBadChildren),
                                            ::testing::Values(Helper::kPlain, Helper::kWithArguments)),
                         [](const ::testing::TestParamInfo<std::tuple<BadChild, Helper>>& info) {
                           return std::string(std::get<0>(info.param).label) + "Through" +
                                  HelperLabel(std::get<1>(info.param));
                         });

class GoodChildTest : public ::testing::TestWithParam<Helper> {};

TEST_P(GoodChildTest, Passes) { EXPECT_TRUE(RunChild(GetParam(), L"ChildBody.DISABLED_Passes", kChildWaitMs)); }

INSTANTIATE_TEST_SUITE_P(Children, GoodChildTest, ::testing::Values(Helper::kPlain, Helper::kWithArguments),
                         [](const ::testing::TestParamInfo<Helper>& info) { return HelperLabel(info.param); });

TEST(HungChildTest, IsEndedAndShownWithItsThreadsStacks) {
  const test::ProcessResult child = test::RunTestInChildProcess(L"ChildBody.DISABLED_Hangs", kHungChildWaitMs);
  ASSERT_TRUE(child.started) << "CreateProcessW error " << child.startError;
  EXPECT_TRUE(child.timedOut);
  const ::testing::AssertionResult ended = test::EndedInTime(child);
  EXPECT_FALSE(ended);
  // The sleeping thread, walked out through this program's own code.
  EXPECT_NE(std::string(ended.message()).find("\n  harness_tests.exe"), std::string::npos) << ended.message();
}

}  // namespace
