#include "tests/harness/FileLogging.h"
#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kFailed = static_cast<DWORD>(-1);
constexpr wchar_t kUnknownCommand[] = L"Failed ExecuteCommand, was trying to execute command - ";

// A run of Corvane.exe: its exit code and the two records it writes, the first of which shows the command it took
// from its argument, the second the command's result.
struct ProcessCase {
  const wchar_t* arguments;
  DWORD exitCode;
  const wchar_t* function;
  std::uint32_t line;
  // Null: the unknown-command text naming the program's own path, lower-cased (the command line splitter's only
  // token for an empty argument text).
  const wchar_t* message;
  const wchar_t* result;
};

void PrintTo(const ProcessCase& run, std::ostream* out) {
  *out << '"' << std::string(run.arguments, run.arguments + std::wcslen(run.arguments)) << '"';
}

std::wstring LowerCase(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

class CorvaneProcessTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(CorvaneProcessTest, ExitsWithTheResultOfTheCommandItsArgumentNames) {
  const ProcessCase& run = GetParam();
  test::ScopedFileLogging logging;
  const test::ProcessResult result = test::RunDeliverable(L"Corvane.exe", run.arguments);
  ASSERT_TRUE(result.started) << "CreateProcessW error " << result.startError;
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, run.exitCode);

  const std::vector<test::FileLogRecord> records = test::ReadFileLog(L"Corvane", L"Corvane");
  ASSERT_EQ(records.size(), 2u);
  for (const test::FileLogRecord& record : records) {
    EXPECT_EQ(record.levelName, L"Error");
    EXPECT_EQ(record.moduleName, L"Corvane.exe");
    EXPECT_EQ(record.sourceFile, L"CorvaneImpl");
  }
  EXPECT_EQ(records[0].function, run.function);
  EXPECT_EQ(records[0].line, run.line);
  const std::wstring message =
      run.message != nullptr ? run.message
                             : kUnknownCommand + LowerCase(test::BinaryFolder() + L"\\Corvane.exe");
  EXPECT_EQ(records[0].message, message);
  EXPECT_EQ(records[1].function, L"Corvane::CorvaneImpl::ExecuteCommand");
  EXPECT_EQ(records[1].line, 62u);
  EXPECT_EQ(records[1].message, run.result);
}

// Without an install folder and a utility library the task commands fail, and the data commands need the module
// framework, which this build lacks: all of them fail like an unknown command.
INSTANTIATE_TEST_SUITE_P(
    Commands, CorvaneProcessTest,
    ::testing::Values(
        ProcessCase{L"", kFailed, L"Corvane::CorvaneImpl::ExecuteCommand", 58, nullptr,
                    L"Failed ExecuteCommand with result 0x80004005"},
        ProcessCase{L"/unknown", kFailed, L"Corvane::CorvaneImpl::ExecuteCommand", 58,
                    L"Failed ExecuteCommand, was trying to execute command - /unknown",
                    L"Failed ExecuteCommand with result 0x80004005"},
        ProcessCase{L"/SETUP extra tokens", kFailed, L"Corvane::CorvaneImpl::_setupCmd", 125,
                    L"Failed to create Corvane task.", L"Failed ExecuteCommand with result 0x80004001"},
        ProcessCase{L"/gatherdata", kFailed, L"Corvane::CorvaneImpl::_gatherDataCmd", 102,
                    L"Failed _createConfigFilePath", L"Failed ExecuteCommand with result 0x80004001"}));

}  // namespace
