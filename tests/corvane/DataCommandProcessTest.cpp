// Corvane.exe's data commands run as processes, in an install folder of the test's own; what they did is read from
// their log files.
#include "tests/corvane/InstallDirValue.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kFailed = static_cast<DWORD>(-1);

struct Expected {
  const wchar_t* sourceFile;
  std::uint32_t line;
  std::wstring message;
};

class DataCommandProcessTest : public ::testing::Test {
 protected:
  DWORD Run(const std::wstring& arguments) {
    const test::ProcessResult result = test::RunDeliverable(L"Corvane.exe", arguments);
    EXPECT_TRUE(result.started) << "CreateProcessW error " << result.startError;
    EXPECT_FALSE(result.timedOut);
    return result.exitCode;
  }

  // Corvane.exe's own error records, in order, are exactly these.
  static void ExpectErrors(const std::vector<Expected>& expected) {
    std::vector<test::FileLogRecord> errors;
    for (const test::FileLogRecord& record : test::ReadFileLog(L"Corvane", L"Corvane")) {
      if (record.levelName == L"Error" && record.moduleName == L"Corvane.exe") errors.push_back(record);
    }
    ASSERT_EQ(errors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(errors[i].sourceFile, expected[i].sourceFile) << i;
      EXPECT_EQ(errors[i].line, expected[i].line) << i;
      EXPECT_EQ(errors[i].message, expected[i].message) << i;
    }
  }

  test::ScopedFileLogging fileLogging_;
  test::InstallDirValue installDir_;
  test::ScratchFolder installFolder_{L"corvane_install"};
};

std::wstring Usage(int tokens) {
  return L"Wrong number of parameters: " + std::to_wstring(tokens) +
         L", for Harvelt the command line should be: Corvane.exe /gatherdata /ConfigFileName.xml";
}

struct WrongTokens {
  const char* label;
  const wchar_t* arguments;
  int tokens;  // with the program's own
};

class WrongTokenCountTest : public DataCommandProcessTest, public ::testing::WithParamInterface<WrongTokens> {};

TEST_P(WrongTokenCountTest, StopsTheGatheringBeforeTheFramework) {
  installDir_.SetText(REG_SZ, installFolder_.Path());
  EXPECT_EQ(Run(GetParam().arguments), kFailed);
  ExpectErrors({{L"CorvaneImpl", 223, Usage(GetParam().tokens)},
                {L"CorvaneImpl", 102, L"Failed _createConfigFilePath"},
                {L"CorvaneImpl", 62, L"Failed ExecuteCommand with result 0x00000057"}});
}

INSTANTIATE_TEST_SUITE_P(CommandLines, WrongTokenCountTest,
                         ::testing::Values(WrongTokens{"NoFileName", L"/gatherdata", 2},
                                           WrongTokens{"TwoFileNames", L"/gatherdata first.xml second.xml", 4},
                                           WrongTokens{"ToRegistryWithoutFileName", L"/GatherDataToReg", 2}),
                         [](const ::testing::TestParamInfo<WrongTokens>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(DataCommandProcessTest, WithoutTheInstallFolderTheGatheringFails) {
  EXPECT_EQ(Run(L"/gatherdata modules.xml"), kFailed);
  ExpectErrors({{L"Utilities", 17, L"Failed to get the directory for Corvane.exe - error = 2"},
                {L"CorvaneImpl", 230, L"Failed _createConfigFilePath"},
                {L"CorvaneImpl", 102, L"Failed _createConfigFilePath"},
                {L"CorvaneImpl", 62, L"Failed ExecuteCommand with result 0x80004005"}});
}

}  // namespace
