/*
 * Tests how the file logger rotates its numbered log files and reads its settings. The rotation
 * tests use fixture helpers to fill log files to exact sizes, then log lines and check which file
 * got them and what "LastLogIdx" holds in the module-level settings file. The setting tests write
 * one value into the module-level or root-level settings file before Initialize. They then check
 * the getters and the value left in the file, covering valid ranges, precedence between the two
 * levels and the rewriting of invalid values. Every logger is built on the fixture's Root().
 */
#include "support/etwlogging/CLogging.h"

#include "tests/support/FileLoggerFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using test::FileLoggerTest;
using test::RootedLogging;

// The default size limit; GetMaxSize() reports it when no MaxSize is set, so files are measured
// against it.
constexpr std::uint32_t kMaxSize = 262144;

// ---- Rotation -------------------------------------------------------------------------------------------------

TEST_F(FileLoggerTest, AFileBelowTheSizeLimitIsAppendedTo) {
  // Two bytes short of the limit is still below it, so the line is appended to file 0 even though
  // the file ends past the limit. No rotation happens, so no file 1 and no module settings file
  // appear.
  MakeLogFile(LogFile(0), kMaxSize - 2);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, L"appended"), 0u);
  const std::wstring text = ReadLog(LogFile(0));
  // "appended" is 8 characters and the line ends in "\r\n", so the last 10 characters are exactly
  // the message and its line end.
  EXPECT_EQ(text.substr(text.size() - 10), L"appended\r\n");
  EXPECT_FALSE(Exists(LogFile(1)));
  EXPECT_FALSE(Exists(ModuleIni()));
}

TEST_F(FileLoggerTest, FullFilesRotateThroughTheEntriesAndRecordTheIndex) {
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  // Filled after Initialize and exactly to the limit. A file at the limit already counts as full,
  // unlike the kMaxSize - 2 case above.
  MakeLogFile(LogFile(0), kMaxSize);

  // 000 full: 001 is created anew.
  MakeLogFile(LogFile(1), 4000);
  // File 1 held 4000 bytes beforehand, yet only the new line is expected in it. Rotating onto a
  // file starts that file over rather than appending to it.
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, L"into one"), 0u);
  std::vector<std::wstring> lines = ReadLines(LogFile(1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L"$ into one"), std::wstring::npos);
  std::int32_t index = -1;
  EXPECT_TRUE(ReadSetting(ModuleIni(), L"LastLogIdx", index));
  EXPECT_EQ(index, 1);
  // Rotation leaves the full file as it was.
  EXPECT_EQ(FileSize(LogFile(0)), kMaxSize);

  // The next line follows "LastLogIdx" to 001, which has room.
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, L"into one again"), 0u);
  EXPECT_EQ(ReadLines(LogFile(1)).size(), 2u);

  // A file past the limit is full as well. The line goes to file 2 and the stored index moves from
  // 1 to 2.
  MakeLogFile(LogFile(1), kMaxSize + 100);
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, L"into two"), 0u);
  EXPECT_EQ(ReadLines(LogFile(2)).size(), 1u);
  EXPECT_TRUE(ReadSetting(ModuleIni(), L"LastLogIdx", index));
  EXPECT_EQ(index, 2);

  // After the last entry the first file is emptied.
  MakeLogFile(LogFile(2), kMaxSize);
  // With the default 3 entries the indexes run 0 to 2. The step after 2 wraps to 0, and
  // "LastLogIdx" is rewritten to 0.
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, L"back to zero"), 0u);
  lines = ReadLines(LogFile(0));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L"$ back to zero"), std::wstring::npos);
  EXPECT_TRUE(ReadSetting(ModuleIni(), L"LastLogIdx", index));
  EXPECT_EQ(index, 0);
}

TEST_F(FileLoggerTest, AnIndexBeyondTheEntriesStartsAgainAtZero) {
  // 7 lies outside 0 to 2 for the default 3 entries. File 0 holds only 5000 bytes, below the
  // limit, yet ends with a single line: it is started over, not appended to.
  WriteSetting(ModuleIni(), L"LastLogIdx", 7);
  MakeLogFile(LogFile(0), 5000);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, L"fresh"), 0u);
  EXPECT_EQ(ReadLines(LogFile(0)).size(), 1u);
  std::int32_t index = -1;
  EXPECT_TRUE(ReadSetting(ModuleIni(), L"LastLogIdx", index));
  EXPECT_EQ(index, 0);
}

TEST_F(FileLoggerTest, AnIndexThatCannotBeStoredIsKeptInMemory) {
  // A folder where the module-level settings file must go: "LastLogIdx" can be neither written nor read.
  MakeFolder(ModuleIni());
  MakeLogFile(LogFile(0), kMaxSize);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  // Only the first call finds file 0 full. If each call rotated again, file 1 would be emptied
  // each time and keep one line. Three lines there show the logger kept index 1 itself.
  for (const wchar_t* message : {L"one", L"two", L"three"}) ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, message), 0u);

  const std::vector<std::wstring> lines = ReadLines(LogFile(1));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(L"$ one"), std::wstring::npos);
  EXPECT_NE(lines[2].find(L"$ three"), std::wstring::npos);
  EXPECT_EQ(FileSize(LogFile(0)), kMaxSize);
}

TEST_F(FileLoggerTest, AnIndexThatIsNoLongerReadableIsKeptInMemory) {
  MakeLogFile(LogFile(0), kMaxSize);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, L"one"), 0u);
  // The stored index is gone after the first rotation. The second line must still reach file 1
  // rather than going back to the full file 0.
  ASSERT_TRUE(::DeleteFileW(ModuleIni().c_str()));
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, L"two"), 0u);
  EXPECT_EQ(ReadLines(LogFile(1)).size(), 2u);
}

TEST_F(FileLoggerTest, ARotationByAnotherLoggerIsFollowed) {
  RootedLogging first(Root());
  RootedLogging second(Root());
  ASSERT_EQ(first.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(second.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  MakeLogFile(LogFile(0), kMaxSize);
  ASSERT_EQ(first.Log(L"Src", L"f", 1, 4, L"first rotates"), 0u);
  ASSERT_EQ(second.Log(L"Src", L"f", 1, 4, L"second follows"), 0u);
  // The second logger had not rotated itself. Had it rotated onto file 1 on its own, that file
  // would have been emptied to one line, so two lines show it followed the first logger's index.
  EXPECT_EQ(ReadLines(LogFile(1)).size(), 2u);
}

// ---- Settings -------------------------------------------------------------------------------------------------

enum class Level { kModule, kRoot };

// One settings row: the key and value stored at a level, the three values the getters must report
// afterwards, and the value the file must hold.
struct SettingCase {
  const char* name;
  Level level;
  const wchar_t* key;
  std::int32_t stored;
  // What the logger ends with: max size, max entries, severity.
  std::uint32_t maxSize;
  std::uint32_t maxEntries;
  std::uint32_t severity;
  // The value left in the file.
  std::int32_t inFile;
};

// Valid ranges as the rows show them: MaxSize 262144 to 10485760, MaxEntries up to at least 100
// with 1 refused, Severity 0 to 6. A refused value is replaced by its default (262144, 3, 3) both
// in the logger and in the file. For example, MaxSize 1000 leaves 262144 behind.
const SettingCase kSettingCases[] = {
    {"ModuleMaxSize", Level::kModule, L"MaxSize", 1048576, 1048576, 3, 3, 1048576},
    {"RootMaxSize", Level::kRoot, L"MaxSize", 10485760, 10485760, 3, 3, 10485760},
    {"MaxSizeTooSmall", Level::kRoot, L"MaxSize", 1000, 262144, 3, 3, 262144},
    {"MaxSizeTooLarge", Level::kModule, L"MaxSize", 10485761, 262144, 3, 3, 262144},
    {"MaxEntries", Level::kModule, L"MaxEntries", 100, 262144, 100, 3, 100},
    {"MaxEntriesOne", Level::kModule, L"MaxEntries", 1, 262144, 3, 3, 3},
    {"MaxEntriesNegative", Level::kRoot, L"MaxEntries", -5, 262144, 3, 3, 3},
    {"SeverityZero", Level::kModule, L"Severity", 0, 262144, 3, 0, 0},
    {"SeveritySix", Level::kRoot, L"Severity", 6, 262144, 3, 6, 6},
    {"SeveritySeven", Level::kModule, L"Severity", 7, 262144, 3, 3, 3},
    {"SeverityNegative", Level::kRoot, L"Severity", -1, 262144, 3, 3, 3},
};

class FileLoggerSettingTest : public FileLoggerTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(FileLoggerSettingTest, ValidValuesApplyAndInvalidOnesAreRewrittenToTheDefault) {
  const SettingCase& c = GetParam();
  // The row's level decides which of the two settings files receives the value and is read back.
  const std::wstring ini = c.level == Level::kModule ? ModuleIni() : RootIni();
  WriteSetting(ini, c.key, c.stored);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.GetMaxSize(), c.maxSize);
  EXPECT_EQ(logger.GetMaxEntries(), c.maxEntries);
  EXPECT_EQ(logger.GetSeverity(), c.severity);
  std::int32_t inFile = 0;
  // Every row leaves the key in the file, either as written or rewritten to its default, so the
  // read must succeed.
  EXPECT_TRUE(ReadSetting(ini, c.key, inFile));
  EXPECT_EQ(inFile, c.inFile);
}

// The row's name becomes the test's name, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(Values, FileLoggerSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

// Module MaxEntries 1 is invalid, so the root's 10 applies, and the module file is rewritten to
// the default 3, not to 10. Module MaxSize 300000 is valid and beats the root's 400000. Severity,
// set only at the root, applies from there.
TEST_F(FileLoggerTest, TheModuleLevelWinsAndAnInvalidOneGivesWayToTheRoot) {
  WriteSetting(ModuleIni(), L"MaxEntries", 1);
  WriteSetting(RootIni(), L"MaxEntries", 10);
  WriteSetting(ModuleIni(), L"MaxSize", 300000);
  WriteSetting(RootIni(), L"MaxSize", 400000);
  WriteSetting(RootIni(), L"Severity", 5);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.GetMaxEntries(), 10u);
  EXPECT_EQ(logger.GetMaxSize(), 300000u);
  EXPECT_EQ(logger.GetSeverity(), 5u);
  std::int32_t value = 0;
  EXPECT_TRUE(ReadSetting(ModuleIni(), L"MaxEntries", value));
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(ReadSetting(RootIni(), L"MaxEntries", value));
  EXPECT_EQ(value, 10);
  // A missing value is not written anywhere.
  EXPECT_FALSE(ReadSetting(ModuleIni(), L"Severity", value));
  EXPECT_FALSE(ReadSetting(RootIni(), L"Options", value));
}

// An Enable of 0 written directly with WritePrivateProfileStringW leaves the logger on. The same
// key written through WriteSetting turns it off.
TEST_F(FileLoggerTest, OnlyAProtectedEnableSwitchesTheLoggerOff) {
  // The folder is made first so the profile call has a place for the file.
  MakeFolder(Folder());
  ASSERT_TRUE(::WritePrivateProfileStringW(L"Config", L"Enable", L"0", ModuleIni().c_str()));
  {
    RootedLogging logger(Root());
    ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(logger.IsEnabled());
  }

  WriteSetting(ModuleIni(), L"Enable", 0);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_FALSE(logger.IsEnabled());
  logger.LogV(5, L"Src", L"f", 1, L"%s", L"not written");
  // Being switched off silences LogV only. Log at level 5 still writes, leaving exactly one line.
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 5, L"written"), 0u);
  const std::vector<std::wstring> lines = ReadLines(LogFile(0));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L"$ written"), std::wstring::npos);
}

TEST_F(FileLoggerTest, OptionsFromTheSettingsShapeTheLine) {
  WriteSetting(RootIni(), L"Options", 0x08);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(logger.Log(L"support\\etwlogging\\CLogging", L"f", 12345, 3, L"message\n"), 0u);
  const std::wstring text = ReadLog(LogFile(0));
  // Option 0x08 alone adds the source piece: the text after the last backslash right-aligned in 20
  // characters ("CLogging" is 8, so 12 spaces), then the line number in 5. A message ending in
  // "\n" gets no "\r\n" added.
  const std::wstring tail = L"$ [            CLogging:12345]$ message\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(FileLoggerTest, SettingsAreReadOnceAtInitialize) {
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  // A valid value written after Initialize is not seen until the logger is uninitialised and
  // initialised again.
  WriteSetting(ModuleIni(), L"MaxEntries", 9);
  EXPECT_EQ(logger.GetMaxEntries(), 3u);
  ASSERT_EQ(logger.Uninitialize(), 0u);
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.GetMaxEntries(), 9u);
}

}  // namespace
