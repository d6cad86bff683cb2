// Corvane.exe's data commands run as processes, in an install folder of the test's own; what they did is read from
// their log files.
#include "tests/corvane/InstallDirValue.h"
#include "tests/corvane/ProbeConfiguration.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// An exit code of -1 as the process reports it, read as an unsigned DWORD.
constexpr DWORD kFailed = static_cast<DWORD>(-1);

class DataCommandProcessTest : public ::testing::Test {
 protected:
  // Uses EXPECT, not ASSERT, because the method returns a value. A process that never started
  // still returns result.exitCode, and the caller's comparison then fails as well.
  DWORD Run(const std::wstring& arguments) {
    const test::ProcessResult result = test::RunDeliverable(L"Corvane.exe", arguments);
    EXPECT_TRUE(result.started) << "CreateProcessW error " << result.startError;
    EXPECT_TRUE(test::EndedInTime(result));
    return result.exitCode;
  }

  // The records of the program's own commands (not those of the framework beneath them), at every level.
  static std::vector<test::FileLogRecord> CommandRecords() {
    std::vector<test::FileLogRecord> records;
    for (const test::FileLogRecord& record : test::ReadFileLog(L"Corvane", L"Corvane")) {
      // Keeps only records from the executable whose source is CorvaneImpl or Utilities. Records
      // of the module libraries are dropped, so those libraries can log more or less without
      // changing these tests.
      if (record.moduleName == L"Corvane.exe" &&
          (record.sourceFile == L"CorvaneImpl" || record.sourceFile == L"Utilities")) {
        records.push_back(record);
      }
    }
    return records;
  }

  // The error records of the program's own commands, in order, are exactly these.
  static void ExpectErrors(const std::vector<test::ExpectedLogRecord>& expected) {
    test::ExpectErrorRecords(CommandRecords(), expected);
  }

  // Each test gets fresh file logging, an install folder value it can set, and an empty scratch
  // folder. The folder is not written into the value until a test or SetUp does so.
  test::ScopedFileLogging fileLogging_;
  test::InstallDirValue installDir_;
  test::ScratchFolder installFolder_{L"corvane_install"};
};

// Rebuilds the usage message for a token count that includes the program path: /gatherdata alone
// counts 2.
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

// With the folder value set, the failure comes from the token count alone and the framework is
// never reached.
TEST_P(WrongTokenCountTest, StopsTheGatheringBeforeTheFramework) {
  installDir_.SetText(REG_SZ, installFolder_.Path());
  EXPECT_EQ(Run(GetParam().arguments), kFailed);
  ExpectErrors({{L"CorvaneImpl", 223, Usage(GetParam().tokens)},
                {L"CorvaneImpl", 102, L"Failed _createConfigFilePath"},
                {L"CorvaneImpl", 62, L"Failed ExecuteCommand with result 0x00000057"}});
}

// The program path plus /gatherdata gives 2 tokens, and adding two file names gives 4.
// /GatherDataToReg goes through the same count check.
INSTANTIATE_TEST_SUITE_P(CommandLines, WrongTokenCountTest,
                         ::testing::Values(WrongTokens{"NoFileName", L"/gatherdata", 2},
                                           WrongTokens{"TwoFileNames", L"/gatherdata first.xml second.xml", 4},
                                           WrongTokens{"ToRegistryWithoutFileName", L"/GatherDataToReg", 2}),
                         [](const ::testing::TestParamInfo<WrongTokens>& info) {
                           // The label becomes the test name, since the parameter structs print
                           // poorly.
                           return std::string(info.param.label);
                         });

// SetText is never called here, so the folder lookup fails first and each caller above it logs its
// own failure, ending with the dispatcher's result.
TEST_F(DataCommandProcessTest, WithoutTheInstallFolderTheGatheringFails) {
  EXPECT_EQ(Run(L"/gatherdata modules.xml"), kFailed);
  ExpectErrors({{L"Utilities", 17, L"Failed to get the directory for Corvane.exe - error = 2"},
                {L"CorvaneImpl", 230, L"Failed _createConfigFilePath"},
                {L"CorvaneImpl", 102, L"Failed _createConfigFilePath"},
                {L"CorvaneImpl", 62, L"Failed ExecuteCommand with result 0x80004005"}});
}

// --- Runs of the module framework ------------------------------------------------------------------------------

// Module libraries built on the module base (tests/probemodule) in the install folder's configuration.
class FrameworkRunTest : public DataCommandProcessTest {
 protected:
  // Every framework test runs with the scratch folder as the install folder, so configuration file
  // names resolve into it.
  void SetUp() override { installDir_.SetText(REG_SZ, installFolder_.Path()); }

  // Base class members are built before this one, so installFolder_ already exists when its path
  // is taken.
  test::ProbeConfiguration probes_{installFolder_.Path()};
};

// The same 23 keys as the key-list test, joined with semicolons. The relay expects this as the
// payload of the record it receives.
std::wstring DataKeys() {
  return L"accnt_id;lang_id;aff_id;client_id;app_id;product_key;pkg_id;flex_pkg_id;is_trial;expiry_date;"
         L"ext_expiry_date;eula_accept_date;segment_id;segment_type_id;segment_type_config_id;hardware_id;"
         L"software_id;os_type;os_ver;sku;is_ipt;installed_date;cohort_id";
}

// A gathering module that publishes the record and leaves, and a relaying module that leaves once it has it.
const std::vector<test::ProbeConfiguration::Module> kGatherAndRelay = {{L"Gatherer", L"Publish=Context.Retrieved\n"},
                                                                       {L"Relay", L"UnloadOn=Context.Retrieved\n"}};

// Expects exit 0 and a full lifecycle for both modules. The relay receives the record only after
// the gatherer published it, and each module unloads on its own trigger.
TEST_F(FrameworkRunTest, GatherDataRunsTheModulesToTheirEnd) {
  probes_.Write(L"modules.xml", kGatherAndRelay);
  EXPECT_EQ(Run(L"/gatherdata modules.xml"), 0u);

  const std::vector<std::wstring> gathererEvents = {L"initialize", L"start",        L"publish",  L"unload",
                                                    L"stop",       L"uninitialize", L"destroyed"};
  EXPECT_EQ(probes_.Events(L"Gatherer"), gathererEvents);
  const std::vector<std::wstring> relayEvents = {L"initialize", L"start",        L"received", L"unload",
                                                 L"stop",       L"uninitialize", L"destroyed"};
  EXPECT_EQ(probes_.Events(L"Relay"), relayEvents);
  // Checks name, sender and payload on each received call. A relay with no received call would
  // pass this loop, which is why the event list is compared first.
  for (const test::TraceCall& call : probes_.Trace(L"Relay")) {
    if (call.exportName != L"received") continue;
    EXPECT_EQ(call.Field(L"name"), L"Context.Retrieved");
    EXPECT_EQ(call.Field(L"sender"), L"Gatherer");
    EXPECT_EQ(call.Field(L"payload"), DataKeys());
  }
  // Each traced call of the gatherer must have returned 0, and the sequence number identifies any
  // that did not.
  for (const test::TraceCall& call : probes_.Trace(L"Gatherer")) EXPECT_EQ(call.result, 0u) << call.sequence;

  const std::vector<test::FileLogRecord> records = CommandRecords();
  bool configRecorded = false;
  for (const test::FileLogRecord& record : records) {
    EXPECT_NE(record.levelName, L"Error") << record.message;
    // The configuration-path record must name the file inside the scratch folder, and no kept
    // record may be at error level.
    if (record.line == 186) {
      EXPECT_EQ(record.message, L"Config xml for modules: " + installFolder_.PathOf(L"modules.xml"));
      configRecorded = true;
    }
  }
  EXPECT_TRUE(configRecorded);
}

struct ParameterRun {
  const char* label;
  const wchar_t* arguments;
  bool toRegistry;
};

class ModuleParameterRunTest : public FrameworkRunTest, public ::testing::WithParamInterface<ParameterRun> {};

TEST_P(ModuleParameterRunTest, EveryModuleReceivesTheDataKeysAndTheTargetOnlyWhenSaving) {
  // "/setenrollmentdata" reads CorvaneModules.xml of the install folder.
  probes_.Write(L"CorvaneModules.xml", kGatherAndRelay);
  // Every command here passes the same data keys to every module. Only /gatherdatatoreg adds the
  // target entry.
  EXPECT_EQ(Run(GetParam().arguments), 0u);
  std::vector<std::pair<std::wstring, std::wstring>> expected = {{L"data_keys", DataKeys()}};
  // The target pair comes after data_keys, and the comparison is order-sensitive.
  if (GetParam().toRegistry) expected.emplace_back(L"harvelt_target", L"for_saving_to_registry");
  EXPECT_EQ(probes_.Parameters(L"Gatherer"), expected);
  EXPECT_EQ(probes_.Parameters(L"Relay"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ModuleParameterRunTest,
    ::testing::Values(ParameterRun{"SetEnrollmentData", L"/setenrollmentdata", false},
                      ParameterRun{"GatherData", L"/gatherdata CorvaneModules.xml", false},
                      ParameterRun{"GatherDataToReg", L"/gatherdatatoreg CorvaneModules.xml", true}),
    [](const ::testing::TestParamInfo<ParameterRun>& info) { return std::string(info.param.label); });

// A module that fails initialize or start is dropped, while the run itself still exits 0.
TEST_F(FrameworkRunTest, ModulesThatFailDoNotFailTheRun) {
  probes_.Write(
      L"modules.xml",
      {{L"NoInit", L"FailInitialize=0x80000002\n"}, {L"NoStart", L"FailStart=0x80000006\n"}, {L"Plain", L""}});
  EXPECT_EQ(Run(L"/gatherdata modules.xml"), 0u);
  // Removed without uninitialize after a failed initialize; uninitialized after a failed start.
  EXPECT_EQ(probes_.Events(L"NoInit"), (std::vector<std::wstring>{L"initialize", L"destroyed"}));
  // NoInit's first traced call is its initialize, which returns the configured failure code.
  EXPECT_EQ(probes_.Trace(L"NoInit")[0].result, 0x80000002u);
  EXPECT_EQ(probes_.Events(L"NoStart"),
            (std::vector<std::wstring>{L"initialize", L"start", L"uninitialize", L"destroyed"}));
  EXPECT_EQ(probes_.Events(L"Plain"),
            (std::vector<std::wstring>{L"initialize", L"start", L"unload", L"stop", L"uninitialize", L"destroyed"}));
}

// With no file to read, the framework start fails. The status record prints the code as a signed
// integer: 0x80000002 read as signed 32-bit is -2147483646, and the same code ends the
// dispatcher's record.
TEST_F(FrameworkRunTest, AMissingConfigurationFileFailsTheRun) {
  EXPECT_EQ(Run(L"/gatherdata missing.xml"), kFailed);
  ExpectErrors({{L"CorvaneImpl", 175, L"Failed to start modules, status = -2147483646"},
                {L"CorvaneImpl", 108, L" _executeModules() failed."},
                {L"CorvaneImpl", 62, L"Failed ExecuteCommand with result 0x80000002"}});
}

TEST_F(FrameworkRunTest, ABusLibraryThatIsNotFoundFailsTheRunBeforeAnyModule) {
  // The third argument gives the configuration a bus library location where none is found. The
  // failure status -2147483638 is 0x8000000A read as signed.
  probes_.Write(L"modules.xml", kGatherAndRelay, installFolder_.Path());
  EXPECT_EQ(Run(L"/gatherdata modules.xml"), kFailed);
  ExpectErrors({{L"CorvaneImpl", 175, L"Failed to start modules, status = -2147483638"},
                {L"CorvaneImpl", 108, L" _executeModules() failed."},
                {L"CorvaneImpl", 62, L"Failed ExecuteCommand with result 0x8000000A"}});
  // The gatherer left no trace, so no module was loaded before the failure.
  EXPECT_TRUE(probes_.Trace(L"Gatherer").empty());
}

TEST_F(FrameworkRunTest, TheModuleLibrariesLogAsThemselvesInTheCorvaneGroup) {
  probes_.Write(L"modules.xml", kGatherAndRelay);
  EXPECT_EQ(Run(L"/gatherdata modules.xml"), 0u);
  std::vector<std::wstring> initialized;
  // Reads the whole log unfiltered, because CommandRecords drops the module libraries' records.
  for (const test::FileLogRecord& record : test::ReadFileLog(L"Corvane", L"Corvane")) {
    if (record.sourceFile == L"ProbeModule") {
      EXPECT_EQ(record.moduleName, L"ProbeModule.dll");
      initialized.push_back(record.message);
    }
  }
  // The modules may initialize in either order, so the messages are sorted before comparing.
  std::sort(initialized.begin(), initialized.end());
  EXPECT_EQ(initialized,
            (std::vector<std::wstring>{L"Probe module Gatherer initialized.", L"Probe module Relay initialized."}));
}

}  // namespace
