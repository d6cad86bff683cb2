// The data commands run in this process, up to the start of the module framework.
#include "corvane/Corvane.h"
#include "tests/corvane/InstallDirValue.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test::LoggedRecord;
using test::TestLog;

struct Expected {
  const wchar_t* sourceFile;
  const wchar_t* function;
  std::uint32_t line;
  std::wstring message;
};

class DataCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { TestLog().Clear(); }

  int Run(const wchar_t* commandLine) { return Corvane::RunProgram(::GetModuleHandleW(nullptr), commandLine); }

  // The level-4 records, in order, are exactly these.
  static void ExpectErrors(const std::vector<Expected>& expected) {
    std::vector<LoggedRecord> errors;
    for (const LoggedRecord& record : TestLog().Records()) {
      if (record.level == 4) errors.push_back(record);
    }
    ASSERT_EQ(errors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(errors[i].sourceFile, expected[i].sourceFile) << i;
      EXPECT_EQ(errors[i].function, expected[i].function) << i;
      EXPECT_EQ(errors[i].line, expected[i].line) << i;
      EXPECT_EQ(errors[i].message, expected[i].message) << i;
    }
  }

  test::InstallDirValue installDir_;
};

const wchar_t kExecuteCommand[] = L"Corvane::CorvaneImpl::ExecuteCommand";

TEST_F(DataCommandTest, WithoutTheInstallFolderTheEnrollmentFailsBeforeTheFramework) {
  EXPECT_EQ(Run(L"/SetEnrollmentData"), -1);
  ExpectErrors({{L"Utilities", L"Corvane::Utilities::getCorvaneDirectory", 17,
                 L"Failed to get the directory for Corvane.exe - error = 2"},
                {L"CorvaneImpl", L"Corvane::CorvaneImpl::_setEntrollmentDataCmd", 77, L"Failed _createConfigFilePath"},
                {L"CorvaneImpl", kExecuteCommand, 62, L"Failed ExecuteCommand with result 0x80004005"}});
}

struct ConfigPath {
  const char* label;
  const wchar_t* installDir;
  const wchar_t* path;
};

class EnrollmentConfigPathTest : public DataCommandTest, public ::testing::WithParamInterface<ConfigPath> {};

TEST_P(EnrollmentConfigPathTest, IsTheInstallFolderABackslashAndTheFileName) {
  installDir_.SetText(REG_SZ, GetParam().installDir);
  Run(L"/setenrollmentdata");
  const std::vector<LoggedRecord> records = test::RecordsAt(L"CorvaneImpl", 186);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1u);
  EXPECT_EQ(records[0].function, L"Corvane::CorvaneImpl::_createConfigFilePath");
  EXPECT_EQ(records[0].message, std::wstring(L"Config xml for modules: ") + GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Folders, EnrollmentConfigPathTest,
                         ::testing::Values(ConfigPath{"Plain", L"C:\\X", L"C:\\X\\CorvaneModules.xml"},
                                           ConfigPath{"TrailingBackslash", L"C:\\X\\", L"C:\\X\\\\CorvaneModules.xml"}),
                         [](const ::testing::TestParamInfo<ConfigPath>& info) {
                           return std::string(info.param.label);
                         });

// This process's own command line, which the gathering commands read for their file name, never holds the three
// tokens they need.
class GatherCommandTest : public DataCommandTest, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(GatherCommandTest, ReadsTheFileNameFromTheProcesssCommandLine) {
  installDir_.SetText(REG_SZ, L"C:\\X");
  EXPECT_EQ(Run(GetParam()), -1);
  const std::vector<LoggedRecord> records = TestLog().Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].line, 223u);
  EXPECT_EQ(records[0].function, L"Corvane::CorvaneImpl::_checkAndGetConfigXmlForGatherDataCmd");
  EXPECT_EQ(records[0].message.find(L"Wrong number of parameters: "), 0u);
  EXPECT_NE(records[0].message.find(L", for Harvelt the command line should be: Corvane.exe /gatherdata "
                                    L"/ConfigFileName.xml"),
            std::wstring::npos);
  EXPECT_EQ(records[1].function, L"Corvane::CorvaneImpl::_gatherDataCmd");
  EXPECT_EQ(records[1].line, 102u);
  EXPECT_EQ(records[1].message, L"Failed _createConfigFilePath");
  EXPECT_EQ(records[2].line, 62u);
  EXPECT_EQ(records[2].message, L"Failed ExecuteCommand with result 0x00000057");
}

INSTANTIATE_TEST_SUITE_P(Commands, GatherCommandTest,
                         ::testing::Values(L"/gatherdata file.xml", L"/GATHERDATATOREG file.xml"));

}  // namespace
