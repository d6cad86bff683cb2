/*
 * Tests the file logger's line format and its life cycle. The static helpers FormatTimestamp,
 * FitToWidth and ComposeLine are checked directly against fixed times and inputs, with a table
 * mapping option bits to whole expected lines. The other tests take a logger through Initialize,
 * Log, LogV and Uninitialize and read the files it writes. They pin down the return codes: 0 on
 * success, 87 for refused input, 20001 and 20002 for a repeated Initialize and an Uninitialize
 * without one. They also cover the named mutex being given back, the shut-off when the log folder
 * cannot be made, setter bounds and reference counting.
 */
#include "support/etwlogging/CLogging.h"

#include "tests/support/FileLoggerFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ETWLogging::CLogging;
using test::FileLoggerTest;
using test::RootedLogging;

// "MM/DD/YYYY hh:mm:ss AM$ -- (Level)$"
const std::wregex kLineHead(LR"(\d\d/\d\d/\d{4} (0[1-9]|1[0-2]):[0-5]\d:[0-5]\d (AM|PM)\$ -- \((\w+)\)\$)");

// Only date and clock fields are set; day of week and milliseconds stay zero.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME time = {};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  return time;
}

// ---- Line format ----------------------------------------------------------------------------------------------

TEST(FileLoggerFormatTest, TimestampUsesTheTwelveHourClock) {
  // Hours 0 and 12 both print as 12, and 13 to 23 drop by 12. The hour is always two digits, so 1
  // gives "01".
  const struct {
    WORD hour;
    const wchar_t* expected;
  } cases[] = {
      {0, L"12/10/2026 12:05:09 AM$"},  {1, L"12/10/2026 01:05:09 AM$"},  {11, L"12/10/2026 11:05:09 AM$"},
      {12, L"12/10/2026 12:05:09 PM$"}, {13, L"12/10/2026 01:05:09 PM$"}, {23, L"12/10/2026 11:05:09 PM$"},
  };
  for (const auto& expected : cases) {
    EXPECT_EQ(CLogging::FormatTimestamp(Time(2026, 12, 10, expected.hour, 5, 9)), expected.expected);
  }
  // Month and day are zero-padded as well: 1 January 2027 gives "01/02" order month first, e.g.
  // "01/02/2027" for 2 January.
  EXPECT_EQ(CLogging::FormatTimestamp(Time(2027, 1, 2, 23, 59, 59)), L"01/02/2027 11:59:59 PM$");
  EXPECT_EQ(CLogging::FormatTimestamp(Time(2027, 1, 1, 0, 0, 0)), L"01/01/2027 12:00:00 AM$");
}

// Shorter text gets leading spaces: an 11-character name gains 4 to fill 15. Longer text keeps its
// first 15 characters. Empty or null text gives only spaces.
TEST(FileLoggerFormatTest, FitKeepsTheFirstCharactersRightAligned) {
  EXPECT_EQ(CLogging::FitToWidth(L"Corvane.exe", 15), L"    Corvane.exe");
  EXPECT_EQ(CLogging::FitToWidth(L"abcdefghijklmnopq", 15), L"abcdefghijklmno");
  EXPECT_EQ(CLogging::FitToWidth(L"", 3), L"   ");
  EXPECT_EQ(CLogging::FitToWidth(nullptr, 2), L"  ");
}

// One ComposeLine case: the option bits, the texts passed in, and the whole line expected back
// including its line end.
struct LineCase {
  const char* name;
  std::uint32_t options;
  const wchar_t* module;
  const wchar_t* sourceFile;
  const wchar_t* function;
  const wchar_t* message;
  const wchar_t* expected;
};

// Pieces by bit: 0x10 module fitted to 15; 0x04 PID in 5 and TID in at least 5 (123456 prints
// whole); 0x08 source after its last backslash fitted to 20 with line in 5; 0x20 function fitted
// to 40 plus "()". 0x01 changes nothing. Pieces keep that order, and an empty or null text still
// leaves one blank per piece. A message ending in "\n" is kept as is; one ending in "\r" gets
// "\r\n" added.
const LineCase kLineCases[] = {
    {"DefaultOptions", 0x10, L"Corvane.exe", L"Src", L"Ns::f", L"hello",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ [    Corvane.exe]$ hello\r\n"},
    {"NoOptions", 0x00, L"Corvane.exe", L"Src", L"Ns::f", L"hello", L"12/10/2026 04:35:09 PM$ -- (Error)$ hello\r\n"},
    {"DebuggerBitChangesNothing", 0x01, L"Corvane.exe", L"Src", L"Ns::f", L"hello",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ hello\r\n"},
    {"ProcessAndThread", 0x04, L"Corvane.exe", L"Src", L"Ns::f", L"hello",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ [PID:   42 TID:123456]$ hello\r\n"},
    {"SourceAfterItsLastBackslash", 0x08, L"Corvane.exe", L"quorlink\\QuorlinkClientImpl", L"Ns::f", L"hello",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ [  QuorlinkClientImpl:   77]$ hello\r\n"},
    {"LongSourceIsCut", 0x08, L"Corvane.exe", L"a\\ABCDEFGHIJKLMNOPQRSTUVWXYZ", L"Ns::f", L"hello",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ [ABCDEFGHIJKLMNOPQRST:   77]$ hello\r\n"},
    {"Function", 0x20, L"Corvane.exe", L"Src", L"Ns::Class::function", L"hello",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ [                     Ns::Class::function()]$ hello\r\n"},
    {"AllPiecesInTheirOrder", 0x3D, L"averyveryverylongname.dll", L"Src", L"Ns::f", L"hello",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ [averyveryverylo]$ [PID:   42 TID:123456]$ [                 Src:   77]$ "
     L"[                                   Ns::f()]$ hello\r\n"},
    {"MissingTextsKeepTheirBlanks", 0x38, L"", nullptr, L"", L"hello",
     L"12/10/2026 04:35:09 PM$ -- (Error)$    hello\r\n"},
    {"MessageEndingInLineFeed", 0x00, L"Corvane.exe", L"Src", L"Ns::f", L"line\n",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ line\n"},
    {"MessageEndingInCarriageReturn", 0x00, L"Corvane.exe", L"Src", L"Ns::f", L"line\r",
     L"12/10/2026 04:35:09 PM$ -- (Error)$ line\r\r\n"},
};

class FileLoggerLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FileLoggerLineTest, ComposesTheLineOfTheOptions) {
  const LineCase& c = GetParam();
  EXPECT_EQ(CLogging::ComposeLine(Time(2026, 12, 10, 16, 35, 9), L"Error", c.options, c.module, 42, 123456,
                                  c.sourceFile, c.function, 77, c.message),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Options, FileLoggerLineTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// ---- Life cycle -----------------------------------------------------------------------------------------------

TEST_F(FileLoggerTest, DefaultsWithoutSettingsAndTheFirstFile) {
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.GetMaxSize(), 262144u);
  EXPECT_EQ(logger.GetMaxEntries(), 3u);
  EXPECT_EQ(logger.GetSeverity(), 3u);
  EXPECT_TRUE(logger.IsEnabled());
  // With the default threshold 3, level 3 and above are enabled and level 2 is not.
  EXPECT_FALSE(logger.IsLevelEnabled(2));
  EXPECT_TRUE(logger.IsLevelEnabled(3));
  EXPECT_EQ(logger.Register(), 0u);

  EXPECT_FALSE(Exists(Folder()));  // the folder is made by the first line
  ASSERT_EQ(logger.Log(L"Src", L"Ns::f", 10, 4, L"first line"), 0u);
  const std::vector<std::wstring> lines = ReadLines(LogFile(0));
  ASSERT_EQ(lines.size(), 1u);
  std::wsmatch match;
  ASSERT_TRUE(std::regex_search(lines[0], match, kLineHead)) << std::string(lines[0].begin(), lines[0].end());
  EXPECT_EQ(match.position(0), 0);
  // Level 4 is written as "Error".
  EXPECT_EQ(match[3].str(), L"Error");
  // With no Options setting only the module piece appears, as with bit 0x10. Without a module
  // handle it names the running executable, fitted to 15.
  EXPECT_EQ(lines[0].substr(match.length(0)), L" [" + CLogging::FitToWidth((exe_ + L".exe").c_str(), 15) +
                                                  L"]$ first line");
  EXPECT_FALSE(Exists(ModuleIni()));  // "LastLogIdx" is written by rotation only
  EXPECT_FALSE(Exists(RootIni()));
}

TEST_F(FileLoggerTest, InitializeAndUninitializeReportTheirState) {
  RootedLogging logger(Root());
  // 20002 before any Initialize, 20001 for a second Initialize, and Uninitialize can be repeated
  // with 20002 each time after the first.
  EXPECT_EQ(logger.Uninitialize(), 20002u);
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 20001u);
  EXPECT_EQ(logger.Uninitialize(), 0u);
  EXPECT_EQ(logger.Uninitialize(), 20002u);
  EXPECT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 1, L"after a second start"), 0u);
  EXPECT_EQ(ReadLines(LogFile(0)).size(), 1u);

  // Every call above gave the named mutex back: another thread finds it free.
  DWORD wait = WAIT_FAILED;
  // The check runs on another thread because a mutex is re-entrant for the thread that owns it, so
  // a wait here would succeed even if a call had kept it. The zero timeout never blocks, and an
  // abandoned mutex is released but still fails the expectation.
  std::thread other([&] {
    Zephrane::UniqueHandle mutex(
        ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (exe_ + L"_EFB6B40F99DF9615D5157D028F7859BA").c_str()));
    if (!mutex.valid()) return;
    wait = ::WaitForSingleObject(mutex.get(), 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ::ReleaseMutex(mutex.get());
  });
  other.join();
  EXPECT_EQ(wait, static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(FileLoggerTest, EmptyNamesOrNoLogRootLeaveTheLoggerUninitialised) {
  struct NoRoot : RootedLogging {
    using RootedLogging::RootedLogging;
    // A failing GetLogRoot makes Initialize return that same 87 and stay uninitialised, as the
    // 20002 from Uninitialize shows.
    std::uint32_t GetLogRoot(wchar_t*) override { return 87; }
  };
  {
    RootedLogging logger(Root());
    EXPECT_EQ(logger.Initialize(L"", nullptr, nullptr, nullptr), 87u);
    // An empty group or an empty host is refused with 87, while a null group is accepted further
    // below.
    EXPECT_EQ(logger.Initialize(L"Corvane", nullptr, L"", nullptr), 87u);
    EXPECT_EQ(logger.Uninitialize(), 20002u);
  }
  NoRoot logger(Root());
  EXPECT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 87u);
  EXPECT_EQ(logger.Uninitialize(), 20002u);
}

TEST_F(FileLoggerTest, TheCommonApplicationDataFolderIsTheDefaultRoot) {
  CLogging logger;
  wchar_t buffer[MAX_PATH] = {};
  // The plain CLogging fills the buffer with an existing folder; a null buffer is refused with 87.
  EXPECT_EQ(logger.GetLogRoot(buffer), 0u);
  EXPECT_NE(buffer[0], L'\0');
  EXPECT_TRUE(isDirectory(buffer));
  EXPECT_EQ(logger.GetLogRoot(nullptr), 87u);
}

TEST_F(FileLoggerTest, GroupAndHostShapeTheFileNames) {
  {
    RootedLogging logger(Root());
    ASSERT_EQ(logger.Initialize(nullptr, nullptr, L"HOST1", nullptr), 0u);
    ASSERT_EQ(logger.Log(L"Src", L"f", 1, 3, L"no group"), 0u);
  }
  EXPECT_EQ(ReadLines(LogFile(0, L"", L"HOST1")).size(), 1u);

  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Grp", nullptr, L"HOST2", nullptr), 0u);
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 3, L"group and host"), 0u);
  EXPECT_EQ(ReadLines(LogFile(0, L"Grp", L"HOST2")).size(), 1u);
}

TEST_F(FileLoggerTest, ModuleNamesTheLineAndTheProcessAndThreadAreTheCallers) {
  // 0x3C sets the bits 0x04, 0x08, 0x10 and 0x20, so every piece appears.
  WriteSetting(ModuleIni(), L"Options", 0x3C);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", ::GetModuleHandleW(L"kernel32.dll"), nullptr, nullptr), 0u);
  ASSERT_EQ(logger.Log(L"dir\\Source", L"Ns::Class::f", 321, 5, L"all pieces"), 0u);
  const std::vector<std::wstring> lines = ReadLines(LogFile(0));
  ASSERT_EQ(lines.size(), 1u);
  std::wsmatch match;
  ASSERT_TRUE(std::regex_search(lines[0], match, kLineHead));
  wchar_t ids[64];
  std::swprintf(ids, 64, L"[PID:%5lu TID:%5lu]$", ::GetCurrentProcessId(), ::GetCurrentThreadId());
  // The module piece comes from the handle given to Initialize ("kernel32.dll" is 12 characters, 3
  // spaces). The ids are those of the calling process and thread.
  EXPECT_EQ(lines[0].substr(match.length(0)), std::wstring(L" [   kernel32.dll]$ ") + ids +
                                                  L" [              Source:  321]$ " +
                                                  L"[                            Ns::Class::f()]$ all pieces");
  EXPECT_EQ(match[3].str(), L"Critical");
}

// ---- What Log refuses -----------------------------------------------------------------------------------------

TEST_F(FileLoggerTest, LevelsWithoutANameAndEmptyMessagesAreNotWritten) {
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  const std::uint32_t levels[] = {0, 6, 7, 10000};
  // 0, 6, 7 and 10000 have no level name, so Log refuses them with 87. An empty or null message is
  // refused too, and nothing reaches the file.
  for (const std::uint32_t level : levels) EXPECT_EQ(logger.Log(L"Src", L"f", 1, level, L"text"), 87u) << level;
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 4, L""), 87u);
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 4, nullptr), 87u);
  EXPECT_TRUE(ReadLines(LogFile(0)).empty());

  // Every named level is written whatever the threshold says.
  for (std::uint32_t level = 1; level <= 5; ++level) EXPECT_EQ(logger.Log(L"Src", L"f", 1, level, L"x"), 0u);
  const std::vector<std::wstring> lines = ReadLines(LogFile(0));
  ASSERT_EQ(lines.size(), 5u);
  // Levels 1 to 5 in order; none is dropped even though the threshold is 3.
  const wchar_t* const names[] = {L"Normal", L"Warning", L"Information", L"Error", L"Critical"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::wsmatch match;
    ASSERT_TRUE(std::regex_search(lines[i], match, kLineHead));
    EXPECT_EQ(match[3].str(), names[i]);
  }
}

TEST_F(FileLoggerTest, AFolderThatCannotBeMadeTurnsTheLoggerOffUntilItIsReset) {
  // A file where the group folder must go.
  MakeFolder(LogRoot());
  // The 2-byte file takes the path of the group folder, so the folder cannot be made.
  MakeLogFile(LogRoot() + L"Corvane", 2);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 4, L"lost"), 87u);
  // The failed write switches the logger off and every level reports disabled.
  EXPECT_FALSE(logger.IsEnabled());
  for (std::uint32_t level = 0; level <= 6; ++level) EXPECT_FALSE(logger.IsLevelEnabled(level)) << level;
  ASSERT_TRUE(::DeleteFileW((LogRoot() + L"Corvane").c_str()));
  // Removing the blocker is not enough: the logger stays off until Uninitialize and Initialize
  // reset it.
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 4, L"still lost"), 87u);

  ASSERT_EQ(logger.Uninitialize(), 0u);
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(logger.IsEnabled());
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 4, L"written"), 0u);
  EXPECT_EQ(ReadLines(LogFile(0)).size(), 1u);
}

// Bounds the rows show: entries 2 to 100, size 262144 to 10485760, severity 1 to 6, each clamped
// to the nearer end. For example, 0 gives 2 entries and severity 1, and 10485761 gives size
// 10485760. No Initialize is needed.
TEST_F(FileLoggerTest, SettersKeepTheirBounds) {
  RootedLogging logger(Root());
  const struct {
    std::uint32_t given;
    std::uint32_t entries;
    std::uint32_t size;
    std::uint32_t severity;
  } cases[] = {
      {0, 2, 262144, 1},         {1, 2, 262144, 1},         {2, 2, 262144, 2},
      {6, 6, 262144, 6},         {7, 7, 262144, 6},         {100, 100, 262144, 6},
      {101, 100, 262144, 6},     {262145, 100, 262145, 6},  {10485760, 100, 10485760, 6},
      {10485761, 100, 10485760, 6},
  };
  for (const auto& c : cases) {
    logger.SetMaxEntries(c.given);
    logger.SetMaxSize(c.given);
    logger.SetSeverity(c.given);
    EXPECT_EQ(logger.GetMaxEntries(), c.entries) << c.given;
    EXPECT_EQ(logger.GetMaxSize(), c.size) << c.given;
    EXPECT_EQ(logger.GetSeverity(), c.severity) << c.given;
  }
}

TEST(FileLoggerReferenceTest, ReleaseToZeroDeletesTheLogger) {
  static bool destroyed;  // static, for the local class's destructor; each run of the test starts it afresh
  destroyed = false;
  struct Watched : ETWLogging::CLogging {
    ~Watched() override { destroyed = true; }
  };
  auto* logger = new Watched();
  // The count starts at 0, so the first AddRef returns 1.
  EXPECT_EQ(logger->AddRef(), 1u);
  EXPECT_EQ(logger->AddRef(), 2u);
  EXPECT_EQ(logger->Release(), 1u);
  EXPECT_FALSE(destroyed);
  // The Release that reaches 0 deletes the object through its virtual destructor, so the override
  // runs. The pointer must not be used afterwards.
  EXPECT_EQ(logger->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

TEST_F(FileLoggerTest, EnabledSwitchesOnlyLogV) {
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  logger.LogV(4, L"Src", L"f", 1, L"%s %d", L"formatted", 7);
  // Level 2 lies below the threshold 3, so this LogV writes nothing.
  logger.LogV(2, L"Src", L"f", 1, L"%s", L"below the threshold");
  logger.SetEnabled(false);
  EXPECT_FALSE(logger.IsEnabled());
  logger.LogV(4, L"Src", L"f", 1, L"%s", L"switched off");
  // Once switched off, LogV writes nothing, but Log and LogError still write. That leaves three
  // lines: the formatted one and these two.
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 4, L"still written"), 0u);
  EXPECT_EQ(logger.LogError(L"Src", L"f", 1, L"%s", L"level function"), 0u);

  const std::vector<std::wstring> lines = ReadLines(LogFile(0));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(L"$ formatted 7"), std::wstring::npos);
  EXPECT_NE(lines[1].find(L"$ still written"), std::wstring::npos);
  EXPECT_NE(lines[2].find(L"$ level function"), std::wstring::npos);
}

}  // namespace
