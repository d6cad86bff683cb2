// "/setup" and "/cleanup" from outside: Corvane.exe run as a process on a machine laid out in a scratch folder (the
// install folder, the stand-in utility library under the platform folder), its records read from the log files.

#include "tests/corvane/InstallDirValue.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/KsUtilStandIn.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScopedRegistryValue.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/StandInTrace.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Exit codes: kFailed is -1 as a DWORD.
constexpr DWORD kSucceeded = 0;
constexpr DWORD kFailed = static_cast<DWORD>(-1);
constexpr wchar_t kTaskName[] = L"SetEnrollmentDataTask";
constexpr wchar_t kPlatformKey[] = L"SOFTWARE\\Kestrane\\Platform";

// GetShortPathNameW needs an existing file; on failure the zeroed buffer gives an empty string.
std::wstring ShortPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  EXPECT_TRUE(length > 0 && length < MAX_PATH) << "no short path for an existing file";
  return buffer;
}

struct Record {
  std::wstring levelName;
  std::wstring sourceFile;
  std::wstring function;
  std::uint32_t line;
  std::wstring message;

  // Comparing vectors of Records also checks their count and order.
  bool operator==(const Record& other) const {
    return levelName == other.levelName && sourceFile == other.sourceFile && function == other.function &&
           line == other.line && message == other.message;
  }
};

// Lets gtest print a Record on a mismatch; each wide character is cast to char.
void PrintTo(const Record& record, std::ostream* out) {
  const auto narrow = [](const std::wstring& text) { return std::string(text.begin(), text.end()); };
  *out << narrow(record.levelName) << " " << narrow(record.sourceFile) << ":" << record.line << " "
       << narrow(record.function) << " " << narrow(record.message);
}

// These names fit in 40 characters, so the log keeps them whole.
const std::wstring kSetupCmd = L"Corvane::CorvaneImpl::_setupCmd";
const std::wstring kCleanupCmd = L"Corvane::CorvaneImpl::_cleanupCmd";
const std::wstring kExecuteCommand = L"Corvane::CorvaneImpl::ExecuteCommand";
const std::wstring kCreate = L"Corvane::TaskManager::Create";
const std::wstring kRemove = L"Corvane::TaskManager::Remove";
// A log file line fits the function's name to 40 characters.
const std::wstring kShortPathName = std::wstring(L"Corvane::TaskManager::_getModuleShortPathName").substr(0, 40);

// ExecuteCommand's record carries the result in hex; 0x0000007E is 126, the error of the KsUtil
// initialize record.
Record CommandFailed(const wchar_t* code) {
  return {L"Error", L"CorvaneImpl", kExecuteCommand, 62, std::wstring(L"Failed ExecuteCommand with result ") + code};
}
const Record kSetupFailed{L"Error", L"CorvaneImpl", kSetupCmd, 125, L"Failed to create Corvane task."};
const Record kCleanupFailed{L"Error", L"CorvaneImpl", kCleanupCmd, 136, L"Failed to remove Corvane task."};

class TaskCommandsTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(::CreateDirectoryW(InstallFolder().c_str(), nullptr));
    // The copy in the install folder is the program the task must name.
    ASSERT_TRUE(::CopyFileW((test::BinaryFolder() + L"\\Corvane.exe").c_str(), ProgramPath().c_str(), FALSE));
    installDir_.SetText(REG_SZ, InstallFolder());
    // A platform folder of the test's own, empty until a test puts the library there.
    ASSERT_TRUE(::CreateDirectoryW(PlatformFolder().c_str(), nullptr));
    platformFolder_.SetString(PlatformFolder());
  }

  std::wstring InstallFolder() const { return scratch_.PathOf(L"install"); }
  std::wstring ProgramPath() const { return InstallFolder() + L"\\Corvane.exe"; }
  std::wstring PlatformFolder() const { return scratch_.PathOf(L"platform"); }
  std::wstring VersionFolder() const { return PlatformFolder() + L"\\ksutil\\1,0,0,0"; }
  std::wstring TracePath() const { return scratch_.PathOf(L"trace.txt"); }
  std::vector<test::TraceLine> Trace() const { return test::ReadStandInTrace(TracePath()); }

  // The stand-in where the suite installs it, beneath the platform folder.
  void InstallLibrary(const std::wstring& missingExport = std::wstring(), const std::wstring& settings = L"") {
    ASSERT_TRUE(test::InstallKsUtil(VersionFolder(), L"TraceFile=" + TracePath() + L"\n" + settings, missingExport));
  }

  // Runs a command; the records it wrote that come from the task commands.
  std::vector<Record> Run(const std::wstring& command, DWORD expectedExitCode,
                          const std::wstring& program = std::wstring()) {
    // Only records written after this count belong to this run.
    const std::size_t earlier = test::ReadFileLog(L"Corvane", L"Corvane").size();
    const test::ProcessResult result = program.empty() ? test::RunDeliverable(L"Corvane.exe", command)
                                                       : test::RunProgram(program, command);
    EXPECT_TRUE(result.started) << "CreateProcessW error " << result.startError;
    EXPECT_TRUE(test::EndedInTime(result));
    // An unexpected exit code is reported with the command that gave it.
    EXPECT_EQ(result.exitCode, expectedExitCode) << "Corvane.exe " << std::string(command.begin(), command.end());
    std::vector<Record> records;
    const std::vector<test::FileLogRecord> all = test::ReadFileLog(L"Corvane", L"Corvane");
    for (std::size_t index = earlier; index < all.size(); ++index) {
      const test::FileLogRecord& record = all[index];
      // Records from other sources are dropped, so the expectations list only the task commands'
      // records.
      if (record.sourceFile == L"TaskManager" || record.sourceFile == L"CorvaneImpl") {
        records.push_back({record.levelName, record.sourceFile, record.function, record.line, record.message});
      }
    }
    return records;
  }

  // The record setup writes before creating the task, naming the install folder's program in short
  // form.
  Record ShortModulePath() const {
    return {L"Normal", L"TaskManager", kShortPathName, 109, L"Short module path: " + ShortPath(ProgramPath())};
  }

  test::ScopedFileLogging logging_{1};
  test::ScratchFolder scratch_{L"tasks"};
  test::InstallDirValue installDir_;
  // Holds the folder that setup stores; String() is empty when nothing was stored.
  test::ScopedRegistryValue storedFolder_{HKEY_LOCAL_MACHINE, kPlatformKey, L"ksutil64_install_dir"};
  test::ScopedRegistryValue platformFolder_{HKEY_LOCAL_MACHINE, kPlatformKey, L"CommonFiles Dir64"};
};

TEST_F(TaskCommandsTest, SetupSchedulesTheDailyTaskAndCleanupDeletesIt) {
  InstallLibrary();
  // Brackets the run in seconds so the scheduled start time can be checked against a window.
  const std::uint32_t before = static_cast<std::uint32_t>(::_time64(nullptr));
  EXPECT_EQ(Run(L"/setup", kSucceeded),
            (std::vector<Record>{ShortModulePath(), {L"Normal", L"TaskManager", kCreate, 51,
                                                     L"Successfully created task [SetEnrollmentDataTask]"}}));
  const std::uint32_t after = static_cast<std::uint32_t>(::_time64(nullptr));
  EXPECT_TRUE(test::ScheduledTaskExists(kTaskName));

  std::vector<test::TraceLine> calls = Trace();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, L"KsCreateTask");
  EXPECT_EQ(calls[0].result, L"1");
  std::map<std::wstring, std::wstring> create = test::TraceArguments(calls[0].arguments);
  // Both sides are shortened, so a long and a short spelling of one folder match.
  EXPECT_EQ(ShortPath(create[L"folder"]), ShortPath(VersionFolder()));
  EXPECT_EQ(create[L"taskName"], kTaskName);
  EXPECT_EQ(create[L"size"], L"152");
  EXPECT_EQ(create[L"scheduleKind"], L"3");
  EXPECT_EQ(create[L"programPath"], ShortPath(ProgramPath()));
  EXPECT_EQ(create[L"programArguments"], L"/setenrollmentdata");
  const std::uint32_t startTime = static_cast<std::uint32_t>(std::wcstoul(create[L"startTime"].c_str(),
                                                                           nullptr, 10));
  // The start is 600 s after the run: with before 1000 and after 1002 it must lie in 1600..1602.
  EXPECT_GE(startTime, before + 600);
  EXPECT_LE(startTime, after + 600);
  // 86400 seconds repeats the task once a day.
  EXPECT_EQ(create[L"repeatSeconds"], L"86400");
  EXPECT_EQ(create[L"reservedZero"], L"yes");
  // Found beneath the platform folder by an elevated process: the folder is stored for later runs.
  EXPECT_EQ(storedFolder_.String(), ShortPath(VersionFolder()));

  EXPECT_EQ(Run(L"/cleanup", kSucceeded),
            (std::vector<Record>{{L"Normal", L"TaskManager", kRemove, 86,
                                  L"Successfully removed task [SetEnrollmentDataTask]"}}));
  EXPECT_FALSE(test::ScheduledTaskExists(kTaskName));

  EXPECT_EQ(Run(L"/cleanup", kFailed),
            (std::vector<Record>{{L"Error", L"TaskManager", kRemove, 91, L"Failed to remove task [SetEnrollmentDataTask]"},
                                 kCleanupFailed, CommandFailed(L"0x0000065B")}));
  calls = Trace();
  // The trace holds the create, the successful delete and the failed one.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].what, L"KsDeleteTask");
  EXPECT_EQ(test::TraceArguments(calls[1].arguments).at(L"taskName"), kTaskName);
  EXPECT_EQ(calls[1].result, L"1");
  EXPECT_EQ(calls[2].result, L"0 no such task");
}

// A copy of the library beside the running program wins over the installed one, and nothing is stored; the task
// still names the program of the install folder.
TEST_F(TaskCommandsTest, ALibraryBesideTheProgramComesFirst) {
  InstallLibrary();
  const std::wstring elsewhere = scratch_.PathOf(L"elsewhere");
  const std::wstring besideTrace = scratch_.PathOf(L"beside.txt");
  ASSERT_TRUE(test::InstallKsUtil(elsewhere, L"TraceFile=" + besideTrace));
  ASSERT_TRUE(::CopyFileW((test::BinaryFolder() + L"\\Corvane.exe").c_str(), (elsewhere + L"\\Corvane.exe").c_str(),
                          FALSE));

  // The records are not checked here; Run still checks the exit codes.
  Run(L"/setup", kSucceeded, elsewhere + L"\\Corvane.exe");
  Run(L"/cleanup", kSucceeded, elsewhere + L"\\Corvane.exe");

  const std::vector<test::TraceLine> calls = test::ReadStandInTrace(besideTrace);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(test::TraceArguments(calls[0].arguments).at(L"folder"), elsewhere);
  EXPECT_EQ(test::TraceArguments(calls[0].arguments).at(L"programPath"), ShortPath(ProgramPath()));
  EXPECT_EQ(calls[1].what, L"KsDeleteTask");
  EXPECT_TRUE(Trace().empty()) << "the installed library was not called";
  // Nothing is stored when the library found is the one beside the program.
  EXPECT_EQ(storedFolder_.String(), std::nullopt);
}

// One failing case: the test name, the fixture preparation, the command, and the expected records
// built from the fixture, since paths depend on its scratch folder.
struct Failure {
  const char* name;
  std::function<void(TaskCommandsTest&)> prepare;
  const wchar_t* command;
  std::function<std::vector<Record>(const TaskCommandsTest&)> records;
};

// Prints only the name, so gtest output names the failing case.
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

// Shared by a missing create export and a create the library refuses: both log the same records.
std::vector<Record> NotScheduled(const TaskCommandsTest& test) {
  return {test.ShortModulePath(),
          {L"Error", L"TaskManager", kCreate, 56, L"Failed to schedule task [SetEnrollmentDataTask]"},
          kSetupFailed,
          CommandFailed(L"0x0000065B")};
}

class TaskCommandFailureTest : public TaskCommandsTest, public ::testing::WithParamInterface<Failure> {};

// Each case prepares the machine, runs its command and expects kFailed, the exact records and no
// scheduled task.
TEST_P(TaskCommandFailureTest, ExitsWithMinusOneAndThePartsRecords) {
  GetParam().prepare(*this);
  EXPECT_EQ(Run(GetParam().command, kFailed), GetParam().records(*this));
  EXPECT_FALSE(test::ScheduledTaskExists(kTaskName));
}

// The last argument names each instance after its Failure's name.
INSTANTIATE_TEST_SUITE_P(
    Commands, TaskCommandFailureTest,
    ::testing::Values(
        Failure{"SetupWithoutTheLibrary", [](TaskCommandsTest&) {}, L"/setup",
                [](const TaskCommandsTest& test) {
                  // With no library installed, setup still logs the short module path before
                  // initialization fails.
                  return std::vector<Record>{
                      test.ShortModulePath(),
                      {L"Error", L"TaskManager", kCreate, 61, L"Failed to initialize KsUtil, error 126"},
                      kSetupFailed, CommandFailed(L"0x0000007E")};
                }},
        Failure{"CleanupWithoutTheLibrary", [](TaskCommandsTest&) {}, L"/cleanup",
                [](const TaskCommandsTest&) {
                  // Cleanup without the library writes no TaskManager record, only the two
                  // CorvaneImpl ones.
                  return std::vector<Record>{kCleanupFailed, CommandFailed(L"0x0000007E")};
                }},
        Failure{"SetupWithoutTheCreateExport",
                [](TaskCommandsTest& test) {
                  test.InstallLibrary(L"KsCreateTask");
                },
                L"/setup",
                NotScheduled},
        Failure{"SetupRefusedByTheLibrary",
                [](TaskCommandsTest& test) {
                  test.InstallLibrary(L"", L"Fail.KsCreateTask=1");
                },
                L"/setup",
                NotScheduled},
        Failure{"CleanupWithoutTheDeleteExport",
                [](TaskCommandsTest& test) {
                  test.InstallLibrary(L"KsDeleteTask");
                },
                L"/cleanup",
                [](const TaskCommandsTest&) {
                  return std::vector<Record>{
                      {L"Error", L"TaskManager", kRemove, 91, L"Failed to remove task [SetEnrollmentDataTask]"},
                      kCleanupFailed, CommandFailed(L"0x0000065B")};
                }},
        Failure{"SetupWithoutTheProgramInTheInstallFolder",
                [](TaskCommandsTest& test) {
                  test.InstallLibrary();
                  // The run still starts after the install folder's copy is deleted; only the
                  // short path lookup of that copy fails.
                  ASSERT_TRUE(::DeleteFileW(test.ProgramPath().c_str()));
                },
                L"/setup",
                [](const TaskCommandsTest& test) {
                  // No short module path is logged here; the lookup's error comes first, then the
                  // create fails.
                  return std::vector<Record>{
                      {L"Error", L"TaskManager", kShortPathName, 104,
                       L"Failed to get short path name for " + test.ProgramPath() + L". Error: 2"},
                      {L"Error", L"TaskManager", kCreate, 71, L"Failed to get path to executable"}, kSetupFailed,
                      CommandFailed(L"0x0000065B")};
                }}),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

}  // namespace
