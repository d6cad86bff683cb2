// Corvane.exe run as a process with the logging configuration of the machine.
#include "support/zephrane/CRegKey.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Key under HKEY_LOCAL_MACHINE that holds the logging setting, which the last two tests overwrite
// or alter.
constexpr wchar_t kLoggingKey[] = L"SOFTWARE\\Kestrane\\Logging";
constexpr wchar_t kLoggingMechanism[] = L"Logging Mechanism";
// An exit code of -1 as the process reports it, read as an unsigned DWORD.
constexpr DWORD kFailed = static_cast<DWORD>(-1);

// These ASSERTs end only this helper on failure, not the calling test. A caller's later checks
// still run and then fail on the empty or missing log.
void RunUnknownCommand() {
  const test::ProcessResult result = test::RunDeliverable(L"Corvane.exe", L"/unknown");
  ASSERT_TRUE(result.started) << "CreateProcessW error " << result.startError;
  ASSERT_TRUE(test::EndedInTime(result));
  EXPECT_EQ(result.exitCode, kFailed);
}

class CorvaneLoggingTest : public ::testing::Test {
 protected:
  // Turns file logging off after every test, whatever value the test left in the registry.
  void TearDown() override { test::DisableFileLogging(); }
};

TEST_F(CorvaneLoggingTest, ProtectedMechanismOneWritesTheRecordsToTheGroupsLogFile) {
  test::EnableFileLogging(1);
  RunUnknownCommand();

  const std::vector<std::wstring> files = test::LogFiles(L"Corvane", L"Corvane");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], test::LogRoot() + L"\\Corvane\\Corvane\\Corvane000.log");

  const std::vector<test::FileLogRecord> records = test::ReadFileLog(L"Corvane", L"Corvane");
  ASSERT_EQ(records.size(), 2u);
  for (const test::FileLogRecord& record : records) {
    EXPECT_EQ(record.levelName, L"Error");
    EXPECT_EQ(record.moduleName, L"Corvane.exe");
    EXPECT_EQ(record.sourceFile, L"CorvaneImpl");
    EXPECT_EQ(record.function, L"Corvane::CorvaneImpl::ExecuteCommand");
  }
  EXPECT_EQ(records[0].line, 58u);
  EXPECT_EQ(records[0].message, L"Failed ExecuteCommand, was trying to execute command - /unknown");
  EXPECT_EQ(records[1].line, 62u);
  EXPECT_EQ(records[1].message, L"Failed ExecuteCommand with result 0x80004005");
}

TEST_F(CorvaneLoggingTest, SeverityAboveTheRecordsWritesNothing) {
  // A threshold of 5 is above the level of both error records, so the log is expected to stay
  // empty.
  test::EnableFileLogging(5);
  RunUnknownCommand();
  EXPECT_TRUE(test::ReadFileLog(L"Corvane", L"Corvane").empty());
}

TEST_F(CorvaneLoggingTest, APlainValueOfOneIsNotTheSetting) {
  test::EnableFileLogging(1);
  Zephrane::CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kLoggingKey), 0u);
  // Overwriting the stored setting with a plain DWORD 1 is expected to be ignored, leaving no log
  // file at all.
  ASSERT_EQ(key.SetDWORDValue(kLoggingMechanism, 1), 0u);

  RunUnknownCommand();
  EXPECT_TRUE(test::LogFiles(L"Corvane", L"Corvane").empty());
}

TEST_F(CorvaneLoggingTest, ATamperedSettingIsNotTheSetting) {
  test::EnableFileLogging(1);
  Zephrane::CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kLoggingKey), 0u);
  DWORD type = 0;
  BYTE blob[512] = {};
  DWORD size = sizeof(blob);
  ASSERT_EQ(key.QueryValue(kLoggingMechanism, &type, blob, &size), 0u);
  // The size check makes sure the stored value holds more than a few bytes before one of them is
  // changed.
  ASSERT_GT(size, 8u);
  // Flipping the lowest bit of the last byte keeps the value's type and size but changes its
  // content, and the program is expected to reject it.
  blob[size - 1] ^= 0x01;
  ASSERT_EQ(key.SetValue(kLoggingMechanism, type, blob, size), 0u);

  RunUnknownCommand();
  EXPECT_TRUE(test::LogFiles(L"Corvane", L"Corvane").empty());
}

}  // namespace
