/*
 * Drives the in-process entry point with chosen command lines and checks, through the recording
 * logger, which handler the first token selects. Each test clears the shared log in SetUp, runs
 * one command line, and compares the error-level records left behind. An unknown token is expected
 * to leave exactly two dispatcher records: one naming the lower-cased token, and one carrying the
 * failure result. A known token shows up as the handler's record just before the dispatcher's
 * closing record, so the tests need no install folder or library to tell the commands apart.
 */
#include "corvane/Corvane.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace {

using test::LoggedRecord;
using test::TestLog;

// Level value the recording logger gives error records; every record compared by ExpectRecord must
// carry it.
constexpr std::uint32_t kError = 4;
const std::wstring kCorvaneImpl = L"CorvaneImpl";
const std::wstring kExecuteCommand = L"Corvane::CorvaneImpl::ExecuteCommand";

class CommandDispatchTest : public ::testing::Test {
 protected:
  // The log is shared by the whole process, so records left by an earlier test would shift the
  // indexes checked below.
  void SetUp() override { TestLog().Clear(); }

  // Passes the test executable's own module handle, so the program runs inside this process and
  // its records reach the recording logger.
  int Run(const wchar_t* commandLine) { return Corvane::RunProgram(::GetModuleHandleW(nullptr), commandLine); }
};

void ExpectRecord(const LoggedRecord& record, const std::wstring& sourceFile, const std::wstring& function,
                  std::uint32_t line, const std::wstring& message) {
  EXPECT_EQ(record.level, kError);
  EXPECT_EQ(record.sourceFile, sourceFile);
  EXPECT_EQ(record.function, function);
  EXPECT_EQ(record.line, line);
  EXPECT_EQ(record.message, message);
}

// The first message carries the token lower-cased, so callers pass the lower-case form. The second
// record's result is the same for every unknown token.
void ExpectUnknownCommand(const std::wstring& token) {
  const std::vector<LoggedRecord> records = TestLog().Records();
  ASSERT_EQ(records.size(), 2u);
  ExpectRecord(records[0], kCorvaneImpl, kExecuteCommand, 58,
               L"Failed ExecuteCommand, was trying to execute command - " + token);
  ExpectRecord(records[1], kCorvaneImpl, kExecuteCommand, 62, L"Failed ExecuteCommand with result 0x80004005");
}

TEST_F(CommandDispatchTest, UnknownCommandLeavesExactlyTwoRecords) {
  EXPECT_EQ(Run(L"/Unknown"), -1);
  // The expected token is lower case although the command line is mixed case: /Unknown is reported
  // as /unknown.
  ExpectUnknownCommand(L"/unknown");
}

TEST_F(CommandDispatchTest, NoArgumentsRunsTheProgramPathAsACommand) {
  wchar_t programPath[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, programPath, MAX_PATH);
  // With an empty command line, the token the dispatcher reports is the executable's own path.
  // Only ASCII A to Z are lowered here, so C:\Bin\T.exe is expected as c:\bin\t.exe.
  std::wstring expectedToken(programPath);
  std::transform(expectedToken.begin(), expectedToken.end(), expectedToken.begin(),
                 [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; });

  EXPECT_EQ(Run(L""), -1);
  ExpectUnknownCommand(expectedToken);
}

struct NearMiss {
  const wchar_t* commandLine;
  const wchar_t* token;
};

class CommandNearMissTest : public CommandDispatchTest, public ::testing::WithParamInterface<NearMiss> {};

TEST_P(CommandNearMissTest, SelectsNothing) {
  EXPECT_EQ(Run(GetParam().commandLine), -1);
  ExpectUnknownCommand(GetParam().token);
}

// Near misses are an extra suffix, a missing slash, and a space splitting the word, where only the
// first token /set is reported. A quoted token keeps its trailing space.
INSTANTIATE_TEST_SUITE_P(Tokens, CommandNearMissTest,
                         ::testing::Values(NearMiss{L"/setupx", L"/setupx"}, NearMiss{L"setup", L"setup"},
                                           NearMiss{L"/set up", L"/set"},
                                           NearMiss{L"\"/setup \"", L"/setup "}));

struct Selection {
  const wchar_t* commandLine;
  const wchar_t* function;
  std::uint32_t line;
  const wchar_t* message;
  const wchar_t* result;
};

class CommandSelectionTest : public CommandDispatchTest, public ::testing::WithParamInterface<Selection> {};

// The task commands fail on this machine, which has no install folder and no utility library; the handler's record,
// just before the dispatcher's, shows which handler the token selected. The data commands are in DataCommandTest.
TEST_P(CommandSelectionTest, RunsTheHandlerOfTheToken) {
  EXPECT_EQ(Run(GetParam().commandLine), -1);
  const std::vector<LoggedRecord> records = TestLog().Records();
  // A failing handler may log records of its own first, so only the last two records are checked.
  ASSERT_GE(records.size(), 2u);
  ExpectRecord(records[records.size() - 2], kCorvaneImpl, GetParam().function, GetParam().line, GetParam().message);
  ExpectRecord(records.back(), kCorvaneImpl, kExecuteCommand, 62,
               std::wstring(L"Failed ExecuteCommand with result ") + GetParam().result);
}

// Matching ignores case and ignores any tokens after the first. The function, message and result
// recorded differ for each command.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandSelectionTest,
    ::testing::Values(
        Selection{L"/SetUp", L"Corvane::CorvaneImpl::_setupCmd", 125, L"Failed to create Corvane task.", L"0x0000065B"},
        Selection{L"/setup further tokens", L"Corvane::CorvaneImpl::_setupCmd", 125,
                  L"Failed to create Corvane task.", L"0x0000065B"},
        Selection{L"/CLEANUP", L"Corvane::CorvaneImpl::_cleanupCmd", 136, L"Failed to remove Corvane task.",
                  L"0x0000007E"}));

}  // namespace
