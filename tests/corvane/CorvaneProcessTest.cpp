/*
 * Runs the built executable as a child process, with the install folder value absent and file
 * logging enabled, then reads back its log file. Each parameter is one argument string, paired
 * with the expected exit code and the exact sequence of error records. The test compares the
 * record count first and then every field in order. The cases show the failure path each command
 * takes when the folder cannot be found.
 */
#include "tests/corvane/InstallDirValue.h"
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
constexpr wchar_t kImpl[] = L"CorvaneImpl";
constexpr wchar_t kDispatch[] = L"Corvane::CorvaneImpl::ExecuteCommand";

struct LoggedLine {
  const wchar_t* sourceFile;
  const wchar_t* function;
  std::uint32_t line;
  // Null: the unknown-command text naming the program's own path, lower-cased (the command line splitter's only
  // token for an empty argument text).
  const wchar_t* message;
};

// A run of Corvane.exe on a machine without its install folder value: its exit code and the error records it writes,
// the first of which show the command it took from its argument, the last the command's result.
struct ProcessCase {
  // Text after the program path on the child's command line. An empty string leaves the program
  // path as the only token.
  const wchar_t* arguments;
  DWORD exitCode;
  std::vector<LoggedLine> records;
};

// Gives gtest a readable name for a failing case. The narrowing copy keeps only the low byte of
// each wide character, which is enough for the ASCII arguments used here.
void PrintTo(const ProcessCase& run, std::ostream* out) {
  *out << '"' << std::string(run.arguments, run.arguments + std::wcslen(run.arguments)) << '"';
}

// Lowers with towlower under the current C locale, unlike the ASCII-only lowering in the
// in-process test.
std::wstring LowerCase(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

class CorvaneProcessTest : public ::testing::TestWithParam<ProcessCase> {};

// The exit code is compared as a DWORD, so a program returning -1 matches kFailed.
TEST_P(CorvaneProcessTest, ExitsWithTheResultOfTheCommandItsArgumentNames) {
  const ProcessCase& run = GetParam();
  // Both objects live until the end of the test and are built before the process starts, so the
  // run sees their registry and logging state.
  const test::InstallDirValue noInstallFolder;
  test::ScopedFileLogging logging;
  const test::ProcessResult result = test::RunDeliverable(L"Corvane.exe", run.arguments);
  ASSERT_TRUE(result.started) << "CreateProcessW error " << result.startError;
  ASSERT_TRUE(test::EndedInTime(result));
  EXPECT_EQ(result.exitCode, run.exitCode);

  const std::vector<test::FileLogRecord> records = test::ReadFileLog(L"Corvane", L"Corvane");
  // Uses ASSERT so the indexed loop below never reads past either vector.
  ASSERT_EQ(records.size(), run.records.size());
  for (std::size_t index = 0; index < records.size(); ++index) {
    SCOPED_TRACE(index);
    const LoggedLine& expected = run.records[index];
    EXPECT_EQ(records[index].levelName, L"Error");
    EXPECT_EQ(records[index].moduleName, L"Corvane.exe");
    EXPECT_EQ(records[index].sourceFile, expected.sourceFile);
    EXPECT_EQ(records[index].function, expected.function);
    EXPECT_EQ(records[index].line, expected.line);
    // The expected path is built from the folder the executable runs from, so the case table never
    // has to hold a machine-specific path.
    EXPECT_EQ(records[index].message,
              expected.message != nullptr
                  ? std::wstring(expected.message)
                  : L"Failed ExecuteCommand, was trying to execute command - " +
                        LowerCase(test::BinaryFolder() + L"\\Corvane.exe"));
  }
}

// Without an install folder the task commands and the data commands fail, like an unknown command.
INSTANTIATE_TEST_SUITE_P(
    Commands, CorvaneProcessTest,
    ::testing::Values(
        ProcessCase{L"",
                    kFailed,
                    {{kImpl, kDispatch, 58, nullptr},
                     {kImpl, kDispatch, 62, L"Failed ExecuteCommand with result 0x80004005"}}},
        ProcessCase{L"/unknown",
                    kFailed,
                    {{kImpl, kDispatch, 58, L"Failed ExecuteCommand, was trying to execute command - /unknown"},
                     {kImpl, kDispatch, 62, L"Failed ExecuteCommand with result 0x80004005"}}},
        ProcessCase{L"/SETUP extra tokens",
                    kFailed,
                    {{L"Utilities", L"Corvane::Utilities::getCorvaneDirectory", 17,
                      L"Failed to get the directory for Corvane.exe - error = 2"},
                     {L"TaskManager", L"Corvane::TaskManager::Create", 71, L"Failed to get path to executable"},
                     {kImpl, L"Corvane::CorvaneImpl::_setupCmd", 125, L"Failed to create Corvane task."},
                     {kImpl, kDispatch, 62, L"Failed ExecuteCommand with result 0x0000065B"}}},
        ProcessCase{L"/gatherdata",
                    kFailed,
                    {{kImpl, L"Corvane::CorvaneImpl::_checkAndGetConfig", 223,
                      L"Wrong number of parameters: 2, for Harvelt the command line should be: Corvane.exe "
                      L"/gatherdata /ConfigFileName.xml"},
                     {kImpl, L"Corvane::CorvaneImpl::_gatherDataCmd", 102, L"Failed _createConfigFilePath"},
                     {kImpl, kDispatch, 62, L"Failed ExecuteCommand with result 0x00000057"}}}));

}  // namespace
