#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD kFailed = static_cast<DWORD>(-1);

struct ProcessCase {
  const wchar_t* arguments;
  DWORD exitCode;
};

class CorvaneProcessTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(CorvaneProcessTest, ExitsWithTheCommandsResult) {
  const test::ProcessResult result = test::RunDeliverable(L"Corvane.exe", GetParam().arguments);
  ASSERT_TRUE(result.started) << "CreateProcessW error " << result.startError;
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, GetParam().exitCode);
}

// Without an install folder and a utility library the task commands fail, and a gathering command without its file
// name fails: all of them fail like an unknown command.
INSTANTIATE_TEST_SUITE_P(Commands, CorvaneProcessTest,
                         ::testing::Values(ProcessCase{L"", kFailed}, ProcessCase{L"/unknown", kFailed},
                                           ProcessCase{L"/SETUP extra tokens", kFailed},
                                           ProcessCase{L"/gatherdata", kFailed}));

}  // namespace
