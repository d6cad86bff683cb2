// The data commands run in this process, up to the start of the module framework.
#include "corvane/Corvane.h"
#include "tests/corvane/InstallDirValue.h"
#include "tests/harness/ChildTest.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test::LoggedRecord;
using test::TestLog;

// One expected error record. The message is a std::wstring so that cases can build it by
// concatenation.
struct Expected {
  const wchar_t* sourceFile;
  const wchar_t* function;
  std::uint32_t line;
  std::wstring message;
};

class DataCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { TestLog().Clear(); }

  // Passes this executable's module handle, so the program runs in this process and logs through
  // the recording logger.
  int Run(const wchar_t* commandLine) { return Corvane::RunProgram(::GetModuleHandleW(nullptr), commandLine); }

  // The level-4 records, in order, are exactly these.
  static void ExpectErrors(const std::vector<Expected>& expected) {
    std::vector<LoggedRecord> errors;
    for (const LoggedRecord& record : TestLog().Records()) {
      // Level 4 is the error level, so lower-level records such as the configuration-path record
      // are skipped.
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

  // Lets each test write the install folder value. Tests that never call SetText leave it as the
  // fixture built it.
  test::InstallDirValue installDir_;
};

const wchar_t kExecuteCommand[] = L"Corvane::CorvaneImpl::ExecuteCommand";

// Enrollment needs the install folder to build its configuration path. It therefore fails before
// the framework, with the folder lookup's error first.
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
  // The folder text is written as REG_SZ exactly as given, including a trailing backslash.
  installDir_.SetText(REG_SZ, GetParam().installDir);
  // The exit code is ignored; only the path record logged on the way matters.
  Run(L"/setenrollmentdata");
  const std::vector<LoggedRecord> records = test::RecordsAt(L"CorvaneImpl", 186);
  ASSERT_EQ(records.size(), 1u);
  // This record is level 1, not an error, so ExpectErrors would not see it.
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

// The gathering commands read their file name from the process's command line, not from the arguments the program
// was given: each case runs the command in a child process of this test program whose command line it chooses.
struct ProcessCommandLine {
  const char* label;
  const wchar_t* arguments;      // the child's command line after the program's path
  const wchar_t* commandLine;    // what the program is given
  std::vector<Expected> errors;  // the level-4 records, in order
  const wchar_t* configPath;     // the configuration file the command names in a record, if it gets that far
};

// Prints only the label, since the struct holds a vector that gtest would otherwise dump.
void PrintTo(const ProcessCommandLine& line, std::ostream* out) { *out << line.label; }

const std::wstring kWrongTokens =
    L", for Harvelt the command line should be: Corvane.exe /gatherdata /ConfigFileName.xml";
const wchar_t kGatherData[] = L"Corvane::CorvaneImpl::_gatherDataCmd";
const wchar_t kCheckConfig[] = L"Corvane::CorvaneImpl::_checkAndGetConfigXmlForGatherDataCmd";

// Each case gives the child process one command line and the program another. FileNameOfTheProcess
// expects no errors and a path record naming process.xml, not given.xml. The other two fail the
// count check on the process's tokens.
const ProcessCommandLine kProcessCommandLines[] = {
    {"FileNameOfTheProcess", L"/gatherdata process.xml", L"/gatherdata given.xml", {}, L"C:\\X\\process.xml"},
    {"NoFileName",
     L"/gatherdata",
     L"/gatherdata given.xml",
     {{L"CorvaneImpl", kCheckConfig, 223, L"Wrong number of parameters: 2" + kWrongTokens},
      {L"CorvaneImpl", kGatherData, 102, L"Failed _createConfigFilePath"},
      {L"CorvaneImpl", kExecuteCommand, 62, L"Failed ExecuteCommand with result 0x00000057"}},
     nullptr},
    {"TwoFileNames",
     L"/GATHERDATATOREG first.xml second.xml",
     L"/GATHERDATATOREG given.xml",
     {{L"CorvaneImpl", kCheckConfig, 223, L"Wrong number of parameters: 4" + kWrongTokens},
      {L"CorvaneImpl", kGatherData, 102, L"Failed _createConfigFilePath"},
      {L"CorvaneImpl", kExecuteCommand, 62, L"Failed ExecuteCommand with result 0x00000057"}},
     nullptr},
};

std::string Label(const ::testing::TestParamInfo<ProcessCommandLine>& info) { return info.param.label; }

class GatherCommandTest : public ::testing::TestWithParam<ProcessCommandLine> {};

// Runs just the matching disabled case in a child process given these arguments. The parent passes
// only if the child's run passes.
TEST_P(GatherCommandTest, ReadsTheFileNameFromTheProcesssCommandLine) {
  const std::string label = GetParam().label;
  EXPECT_TRUE(test::PassesInChildProcessWithArguments(
      L"Lines/GatherCommandInTheChild.DISABLED_Runs/" + std::wstring(label.begin(), label.end()),
      GetParam().arguments));
}

INSTANTIATE_TEST_SUITE_P(Lines, GatherCommandTest, ::testing::ValuesIn(kProcessCommandLines), Label);

class GatherCommandInTheChild : public DataCommandTest, public ::testing::WithParamInterface<ProcessCommandLine> {};

// The DISABLED_ prefix keeps this out of the program's ordinary pass. It is reached only through
// the child process launched by GatherCommandTest.
TEST_P(GatherCommandInTheChild, DISABLED_Runs) {
  installDir_.SetText(REG_SZ, L"C:\\X");
  // Every case expects -1. When a file name is found, the run fails later, after the path record
  // has been logged.
  EXPECT_EQ(Run(GetParam().commandLine), -1);
  if (GetParam().configPath != nullptr) {
    const std::vector<LoggedRecord> records = test::RecordsAt(L"CorvaneImpl", 186);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, std::wstring(L"Config xml for modules: ") + GetParam().configPath);
  } else {
    ExpectErrors(GetParam().errors);
  }
}

// Registered under the same Lines prefix that the parent's child-test name spells out.
INSTANTIATE_TEST_SUITE_P(Lines, GatherCommandInTheChild, ::testing::ValuesIn(kProcessCommandLines), Label);

}  // namespace
