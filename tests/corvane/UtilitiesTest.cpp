/*
 * Tests the install-folder lookup and the module path built from it, driving the stored value
 * through the InstallDirValue fixture and checking both the output string and the log records. A
 * stored REG_SZ text must be returned unchanged, with 0. The module path must be that text joined
 * with "\Corvane.exe", without trimming. Each unusable form of the value must make both calls
 * return the read's error code and leave their output untouched. The directory call must then log
 * exactly one error record, and the module-path call must log no record at the path's line.
 */
#include "corvane/Utilities.h"

#include "tests/corvane/InstallDirValue.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Corvane::Utilities;

class UtilitiesTest : public ::testing::Test {
 protected:
  // The log is shared across tests, so it is cleared here; that lets ExpectOneRecord demand
  // exactly one record.
  void SetUp() override { test::TestLog().Clear(); }

  // Each test sets this value's type and text before calling the code under test.
  test::InstallDirValue installDir_;
};

// The ASSERT_EQ returns from this helper only: on a wrong count the field checks are skipped, but
// the calling test goes on.
void ExpectOneRecord(std::uint32_t level, const std::wstring& function, std::uint32_t line,
                     const std::wstring& message) {
  const std::vector<test::LoggedRecord> records = test::TestLog().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, level);
  EXPECT_EQ(records[0].sourceFile, L"Utilities");
  EXPECT_EQ(records[0].function, function);
  EXPECT_EQ(records[0].line, line);
  EXPECT_EQ(records[0].message, message);
}

const wchar_t kDirectoryFunction[] = L"Corvane::Utilities::getCorvaneDirectory";

TEST_F(UtilitiesTest, TheInstallFolderIsTheTextOfTheValue) {
  installDir_.SetText(REG_SZ, L"C:\\Program Files\\Corvane");
  std::wstring folder;
  EXPECT_EQ(Utilities::getCorvaneDirectory(folder), 0u);
  EXPECT_EQ(folder, L"C:\\Program Files\\Corvane");
  ExpectOneRecord(1, kDirectoryFunction, 22, L"directory path: C:\\Program Files\\Corvane");
}

TEST_F(UtilitiesTest, TheModulePathJoinsTheFolderAsStored) {
  installDir_.SetText(REG_SZ, L"C:\\Corvane\\");
  std::wstring path;
  EXPECT_EQ(Utilities::getCorvaneModulePath(path), 0u);
  EXPECT_EQ(path, L"C:\\Corvane\\\\Corvane.exe");  // a trailing backslash is kept, so it doubles
  // RecordsAt filters by source and line, so any other record the call writes does not affect this
  // check.
  const std::vector<test::LoggedRecord> records = test::RecordsAt(L"Utilities", 34);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1u);
  EXPECT_EQ(records[0].function, L"Corvane::Utilities::getCorvaneModulePath");
  EXPECT_EQ(records[0].message, L"module path: C:\\Corvane\\\\Corvane.exe");
}

// One unusable form of the value: label names the generated test, type picks how it is written,
// text is what is stored, and code is what both calls must return.
struct UnusableValue {
  const char* label;
  DWORD type;  // REG_NONE: no value at all
  std::wstring text;
  std::uint32_t code;
};

class UnusableInstallDirTest : public UtilitiesTest, public ::testing::WithParamInterface<UnusableValue> {};

TEST_P(UnusableInstallDirTest, FailsWithTheReadsCodeAndLeavesTheOutputAlone) {
  // A number has no text, so it goes through SetDword. REG_NONE writes nothing, which leaves the
  // value missing.
  if (GetParam().type == REG_DWORD) {
    installDir_.SetDword(7);
  } else if (GetParam().type != REG_NONE) {
    installDir_.SetText(GetParam().type, GetParam().text);
  }
  // Pre-filling the output shows that a failure neither clears nor partly writes it.
  std::wstring folder = L"untouched";
  EXPECT_EQ(Utilities::getCorvaneDirectory(folder), GetParam().code);
  EXPECT_EQ(folder, L"untouched");
  ExpectOneRecord(4, kDirectoryFunction, 17,
                  L"Failed to get the directory for Corvane.exe - error = " + std::to_wstring(GetParam().code));

  // Clearing between the calls keeps the directory call's error record out of the module-path
  // checks.
  test::TestLog().Clear();
  std::wstring path = L"untouched";
  EXPECT_EQ(Utilities::getCorvaneModulePath(path), GetParam().code);
  EXPECT_EQ(path, L"untouched");
  EXPECT_TRUE(test::RecordsAt(L"Utilities", 34).empty());
}

// The lambda turns each label into the test-name suffix, e.g. ".../Missing". The 300-character
// text is longer than a path, so its read reports ERROR_MORE_DATA rather than a truncated folder.
INSTANTIATE_TEST_SUITE_P(
    Values, UnusableInstallDirTest,
    ::testing::Values(UnusableValue{"Missing", REG_NONE, L"", ERROR_FILE_NOT_FOUND},
                      UnusableValue{"EmptyText", REG_SZ, L"", ERROR_INVALID_DATA},
                      UnusableValue{"ExpandableText", REG_EXPAND_SZ, L"%ProgramFiles%\\Corvane", ERROR_INVALID_DATA},
                      UnusableValue{"MultiText", REG_MULTI_SZ, L"C:\\Corvane", ERROR_INVALID_DATA},
                      UnusableValue{"Number", REG_DWORD, L"", ERROR_INVALID_DATA},
                      UnusableValue{"LongerThanAPath", REG_SZ, std::wstring(300, L'a'), ERROR_MORE_DATA}),
    [](const ::testing::TestParamInfo<UnusableValue>& info) { return std::string(info.param.label); });

}  // namespace
