/*
 * Exercises the free logging functions over the process logger, whose records the harness gathers
 * in TestLog(). LogMessage expands a printf-style wide format and passes the level, source file,
 * function and line on with it. The cases cover the length cut and the arguments reaching the
 * record. They also cover the identity fixed at the first GetLogger, a holder without a back end,
 * LogLevelName, and the 4159-character limit of the CLoggingIf level helpers.
 */
#include "support/etwlogging/LogMessage.h"
#include "support/etwlogging/LoggerHolder.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test::TestLog;

class LogMessageTest : public ::testing::Test {
 protected:
  // The log is shared by the whole process, so each case starts it empty and LoggedText sees only
  // its own records.
  void SetUp() override { TestLog().Clear(); }

  static std::wstring LoggedText() {
    const std::vector<test::LoggedRecord> records = TestLog().Records();
    // Reads the last record, or a marker when there is none, so an empty log fails the comparison
    // instead of indexing an empty vector.
    return records.empty() ? std::wstring(L"<nothing logged>") : records.back().message;
  }
};

struct CutCase {
  std::size_t length;
  std::size_t loggedLength;
};

class LogMessageCutTest : public LogMessageTest, public ::testing::WithParamInterface<CutCase> {};

// The cut is not a plain cap: up to 4160 characters pass whole, and 4161 or more come out as their
// first 2080. For example, 100000 gives 2080 while 2081 stays 2081.
TEST_P(LogMessageCutTest, CutsOnlyMessagesLongerThan4160CharactersTo2080) {
  std::wstring text;
  // Cycling a to z makes the point where a message was cut show up in a failing comparison.
  for (std::size_t i = 0; i < GetParam().length; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
  // The text goes in as the %s argument, never as the format itself.
  LogMessage(LOG_LEVEL_NORMAL, L"File", L"Function", 1, L"%s", text.c_str());
  EXPECT_EQ(LoggedText(), text.substr(0, GetParam().loggedLength));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LogMessageCutTest,
                         ::testing::Values(CutCase{0, 0}, CutCase{2080, 2080}, CutCase{2081, 2081},
                                           CutCase{4160, 4160}, CutCase{4161, 2080}, CutCase{100000, 2080}));

TEST_F(LogMessageTest, PassesTheRecordWithItsOrigin) {
  // In this wide API, %s and %ls both take wide strings and %hs takes a narrow one;
  // LOG_LEVEL_ERROR is written as level 4.
  LogMessage(LOG_LEVEL_ERROR, L"SourceFile", L"Name::Space::function", 321, L"%s|%ls|%hs|%d|%u|%08X", L"wide",
             L"also wide", "narrow", -5, 7u, 0xBEEFu);
  const std::vector<test::LoggedRecord> records = TestLog().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].sourceFile, L"SourceFile");
  EXPECT_EQ(records[0].function, L"Name::Space::function");
  EXPECT_EQ(records[0].line, 321u);
  EXPECT_EQ(records[0].message, L"wide|also wide|narrow|-5|7|0000BEEF");
}

TEST_F(LogMessageTest, IdentityChangedAfterTheFirstCallHasNoEffect) {
  ETWLogging::LoggerHolder* const first = ETWLogging::GetLogger(nullptr, L"First", nullptr, nullptr, 0);
  const std::wstring builtGroup = TestLog().groupName;
  const LoggingIdentity saved = g_loggingIdentity;
  // Once the first GetLogger has built the holder, neither a changed g_loggingIdentity nor a
  // GetLogger with other arguments builds again. The same holder comes back, and the group name it
  // was built with stays.
  g_loggingIdentity.groupName = L"ChangedLater";

  LogMessage(LOG_LEVEL_NORMAL, L"File", L"Function", 1, L"after the change");
  EXPECT_EQ(ETWLogging::GetLogger(nullptr, L"Other", nullptr, nullptr, 1), first);
  EXPECT_EQ(TestLog().groupName, builtGroup);
  EXPECT_EQ(LoggedText(), L"after the change");
  // Restored so later cases in the process see the identity as it was.
  g_loggingIdentity = saved;
}

TEST_F(LogMessageTest, LevelTestFollowsTheLogger) {
  EXPECT_TRUE(IsLogLevelEnabled(LOG_LEVEL_NORMAL));
  ETWLogging::LoggerHolder withoutLogger;
  // A holder made without Init has no back end: it passes no level, and its Log returns 1627.
  EXPECT_FALSE(withoutLogger.IsLevelEnabled(LOG_LEVEL_CRITICAL));
  EXPECT_EQ(withoutLogger.Log(L"File", L"Function", 1, LOG_LEVEL_ERROR, L"dropped"), 1627u);
}

TEST(LogLevelName, NamesTheFiveLevelsOnly) {
  EXPECT_STREQ(LogLevelName(1), L"Normal");
  EXPECT_STREQ(LogLevelName(2), L"Warning");
  EXPECT_STREQ(LogLevelName(3), L"Information");
  EXPECT_STREQ(LogLevelName(4), L"Error");
  EXPECT_STREQ(LogLevelName(5), L"Critical");
  // Only levels 1 to 5 have names; 0 and 6 give null.
  EXPECT_EQ(LogLevelName(6), nullptr);
  EXPECT_EQ(LogLevelName(0), nullptr);
}

}  // namespace

namespace {

// Each level helper records at its own level, 1 to 5, and returns 0 here. A 5000-character
// expansion is kept as its first 4159 characters, and exactly 4159 characters pass whole.
TEST(CLoggingIfLevelLogs, ExpandIntoAtMost4159CharactersAtTheirLevel) {
  test::RecordingLogger logger;
  const std::wstring longText(5000, L'x');
  EXPECT_EQ(logger.LogNormal(L"F", L"fn", 1, L"%s", longText.c_str()), 0u);
  EXPECT_EQ(logger.LogWarning(L"F", L"fn", 2, L"%s", L"short"), 0u);
  EXPECT_EQ(logger.LogInformation(L"F", L"fn", 3, L"%d", 3), 0u);
  EXPECT_EQ(logger.LogError(L"F", L"fn", 4, L"%hs", "narrow"), 0u);
  EXPECT_EQ(logger.LogCritical(L"F", L"fn", 5, L"%s", std::wstring(4159, L'y').c_str()), 0u);

  const std::vector<test::LoggedRecord> records = logger.Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].level, 1u);
  EXPECT_EQ(records[0].message, longText.substr(0, 4159));
  EXPECT_EQ(records[1].level, 2u);
  EXPECT_EQ(records[1].message, L"short");
  EXPECT_EQ(records[2].level, 3u);
  EXPECT_EQ(records[2].message, L"3");
  EXPECT_EQ(records[3].level, 4u);
  EXPECT_EQ(records[3].message, L"narrow");
  EXPECT_EQ(records[4].level, 5u);
  EXPECT_EQ(records[4].message.size(), 4159u);
}

}  // namespace
