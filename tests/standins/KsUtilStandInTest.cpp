// The stand-in utility library, installed as a copy with its settings in a scratch folder, loaded and called through
// its exports by name.

#include "standins/ksutil/KsUtilContract.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/KsUtilStandIn.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/StandInTrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fixed start time, expected back in the trace as its decimal text.
constexpr std::uint32_t kStartTime = 1700000000;

template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function) {
  // A missing export leaves the pointer null, which SetUp then asserts against.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

KsTaskDescriptor ValidDescriptor() {
  KsTaskDescriptor descriptor;
  // Zeroing the whole structure first keeps every byte that no field below sets at zero, which is
  // what makes the trace report reservedZero=yes and lets the refusal cases change one field at a
  // time.
  std::memset(&descriptor, 0, sizeof(descriptor));
  descriptor.size = sizeof(descriptor);
  descriptor.scheduleKind = KSUTIL_DAILY_SCHEDULE;
  descriptor.programPath = L"C:\\PROGRA~1\\Corvane\\Corvane.exe";
  descriptor.programArguments = L"/setenrollmentdata";
  descriptor.startTime = kStartTime;
  descriptor.repeatSeconds = KSUTIL_SECONDS_PER_DAY;
  return descriptor;
}

// The stand-in installed in a folder of its own and kept loaded to the end of the program, as the host keeps the
// vendor's library; each test writes the settings beside it, which the library reads at every call. Not a copy per
// test: each load of a DLL of this build takes a TLS index that freeing it does not give back (README, "Building
// here and on Windows").
class InstalledStandIn {
 public:
  // folder_ is declared before installed_, so it exists when this initializer asks for its path.
  InstalledStandIn() : installed_(test::InstallKsUtil(folder_.Path(), std::wstring())) {
    if (!installed_) return;
    module_.reset(::LoadLibraryW((folder_.Path() + L"\\KsUtil.dll").c_str()));
    // Read at once, before another call can overwrite the thread's last error.
    if (!module_) loadError_ = ::GetLastError();
  }

  const std::wstring& Folder() const { return folder_.Path(); }
  bool Installed() const { return installed_; }
  HMODULE Module() const { return module_.get(); }
  DWORD LoadError() const { return loadError_; }

 private:
  test::ScratchFolder folder_{L"ksutil_standin_library"};
  const bool installed_;
  Zephrane::UniqueModule module_;
  DWORD loadError_ = ERROR_SUCCESS;
};

const InstalledStandIn& TheStandIn() {
  // Built on the first SetUp and kept until the program ends, so every test calls the same loaded
  // module.
  static const InstalledStandIn standIn;
  return standIn;
}

class KsUtilStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const InstalledStandIn& standIn = TheStandIn();
    // An installation or load failure is reported by each test rather than once, since TheStandIn
    // never retries.
    ASSERT_TRUE(standIn.Installed()) << "cannot install the stand-in";
    ASSERT_NE(standIn.Module(), nullptr) << "LoadLibraryW failed with " << standIn.LoadError();
    Resolve(standIn.Module(), "KsCreateTask", createTask_);
    Resolve(standIn.Module(), "KsDeleteTask", deleteTask_);
    Resolve(standIn.Module(), "KsGetMachineID", getMachineId_);
    ASSERT_NE(createTask_, nullptr);
    ASSERT_NE(deleteTask_, nullptr);
    ASSERT_NE(getMachineId_, nullptr);
    // Each test begins with settings that name only its own trace file, so the trace holds nothing
    // but this test's calls.
    WriteSettings(L"TraceFile=" + TracePath());
  }

  // The test's settings go first: a forced failure of theirs must not keep the test's task.
  void TearDown() override {
    ::DeleteFileW(SettingsPath().c_str());
    // deleteTask_ is still null when SetUp stopped before resolving it.
    if (deleteTask_ != nullptr) deleteTask_(taskName_.c_str());
  }

  // Gives the stand-in these settings lines from its next call on.
  void WriteSettings(const std::wstring& settings) {
    // The settings file is rewritten whole, so every call replaces all earlier settings, the trace
    // file included.
    ASSERT_TRUE(test::WriteKsUtilSettings(LibraryFolder(), settings));
  }

  std::wstring LibraryFolder() const { return TheStandIn().Folder(); }
  // The settings sit beside the DLL, where the library reads them at every call.
  std::wstring SettingsPath() const { return LibraryFolder() + L"\\" + KSUTIL_STANDIN_SETTINGS_FILE; }
  // The trace goes to the test's own scratch folder.
  std::wstring TracePath() const { return scratch_.PathOf(L"trace.txt"); }
  std::vector<test::TraceLine> Trace() const { return test::ReadStandInTrace(TracePath()); }

  test::ScratchFolder scratch_{L"ksutil_standin"};
  // A task of this test's own: tests never share scheduler state.
  const std::wstring taskName_ = L"KsUtilStandInTest" + std::to_wstring(::GetCurrentProcessId()) +
                                 std::to_wstring(::GetTickCount());
  // Null until SetUp resolves them from the loaded module.
  KsCreateTaskFn createTask_ = nullptr;
  KsDeleteTaskFn deleteTask_ = nullptr;
  KsGetMachineIDFn getMachineId_ = nullptr;
};

TEST_F(KsUtilStandInTest, CreatesReplacesAndDeletesATaskTracingEveryField) {
  const KsTaskDescriptor descriptor = ValidDescriptor();
  // Creating the same name twice succeeds, and the second delete finds nothing; the trace holds
  // all four calls in order.
  EXPECT_NE(createTask_(taskName_.c_str(), &descriptor), 0);
  EXPECT_TRUE(test::ScheduledTaskExists(taskName_));
  EXPECT_NE(createTask_(taskName_.c_str(), &descriptor), 0) << "an existing task is replaced";
  EXPECT_NE(deleteTask_(taskName_.c_str()), 0);
  EXPECT_FALSE(test::ScheduledTaskExists(taskName_));
  EXPECT_EQ(deleteTask_(taskName_.c_str()), 0) << "no task left to delete";

  const std::vector<test::TraceLine> calls = Trace();
  ASSERT_EQ(calls.size(), 4u);
  const test::TraceLine& create = calls[0];
  // The traced instance is the process id, since the library runs inside the test process.
  EXPECT_EQ(create.instance, ::GetCurrentProcessId());
  EXPECT_EQ(create.what, L"KsCreateTask");
  EXPECT_EQ(create.result, L"1");
  const std::map<std::wstring, std::wstring> expected = {
      {L"folder", LibraryFolder()},
      {L"taskName", taskName_},
      {L"size", L"152"},
      {L"scheduleKind", L"3"},
      {L"programPath", L"C:\\PROGRA~1\\Corvane\\Corvane.exe"},
      {L"programArguments", L"/setenrollmentdata"},
      {L"startTime", std::to_wstring(kStartTime)},
      {L"repeatSeconds", L"86400"},
      {L"reservedZero", L"yes"},
  };
  EXPECT_EQ(test::TraceArguments(create.arguments), expected);
  EXPECT_EQ(calls[2].what, L"KsDeleteTask");
  EXPECT_EQ(test::TraceArguments(calls[2].arguments).at(L"taskName"), taskName_);
  EXPECT_EQ(calls[2].result, L"1");
  // The failed delete is traced with result 0 and its reason.
  EXPECT_EQ(calls[3].result, L"0 no such task");
}

TEST_F(KsUtilStandInTest, ReportsNonZeroReservedBytes) {
  // Offset 151 is the last of the 152 bytes; a nonzero byte at any of these offsets still lets the
  // task be created, and only the trace reports it.
  for (const std::size_t offset : {std::size_t{8}, std::size_t{32}, std::size_t{151}}) {
    KsTaskDescriptor descriptor = ValidDescriptor();
    reinterpret_cast<std::uint8_t*>(&descriptor)[offset] = 0x5A;
    EXPECT_NE(createTask_(taskName_.c_str(), &descriptor), 0);
  }
  const std::vector<test::TraceLine> calls = Trace();
  ASSERT_EQ(calls.size(), 3u);
  for (const test::TraceLine& call : calls) EXPECT_EQ(test::TraceArguments(call.arguments).at(L"reservedZero"), L"no");
}

// One way a descriptor is refused: name becomes the test name, change spoils one field of a valid
// descriptor, and reason is the text traced after "0 refused: ".
struct Refusal {
  const char* name;
  std::function<void(KsTaskDescriptor&)> change;
  const wchar_t* reason;
  bool traced;  // whether the fields after size reach the trace
};

class KsUtilStandInRefusalTest : public KsUtilStandInTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(KsUtilStandInRefusalTest, RefusesTheDescriptorWithoutATask) {
  KsTaskDescriptor descriptor = ValidDescriptor();
  GetParam().change(descriptor);
  // Each refusal returns 0, creates no task and writes exactly one trace line.
  EXPECT_EQ(createTask_(taskName_.c_str(), &descriptor), 0);
  EXPECT_FALSE(test::ScheduledTaskExists(taskName_));
  const std::vector<test::TraceLine> calls = Trace();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].result, std::wstring(L"0 refused: ") + GetParam().reason);
  // A refusal for size stops the trace before the fields after size, so programPath is absent; the
  // other refusals trace it.
  EXPECT_EQ(test::TraceArguments(calls[0].arguments).count(L"programPath"), GetParam().traced ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, KsUtilStandInRefusalTest,
    ::testing::Values(Refusal{"ShortSize", [](KsTaskDescriptor& d) { d.size = 151; }, L"size", false},
                      Refusal{"ZeroSize", [](KsTaskDescriptor& d) { d.size = 0; }, L"size", false},
                      Refusal{"OtherKind", [](KsTaskDescriptor& d) { d.scheduleKind = 2; }, L"scheduleKind", true},
                      Refusal{"NoPath", [](KsTaskDescriptor& d) { d.programPath = nullptr; }, L"programPath", true},
                      Refusal{"EmptyPath", [](KsTaskDescriptor& d) { d.programPath = L""; }, L"programPath", true},
                      Refusal{"NoArguments", [](KsTaskDescriptor& d) { d.programArguments = nullptr; },
                              L"programArguments", true},
                      Refusal{"NoRepeat", [](KsTaskDescriptor& d) { d.repeatSeconds = 0; }, L"repeatSeconds", true},
                      Refusal{"HourlyRepeat", [](KsTaskDescriptor& d) { d.repeatSeconds = 3600; }, L"repeatSeconds",
                              true}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(KsUtilStandInTest, RefusesMissingNamesAndDescriptor) {
  const KsTaskDescriptor descriptor = ValidDescriptor();
  // A null and an empty name are both refused as taskName, and a null argument is traced as null.
  EXPECT_EQ(createTask_(nullptr, &descriptor), 0);
  EXPECT_EQ(createTask_(L"", &descriptor), 0);
  EXPECT_EQ(createTask_(taskName_.c_str(), nullptr), 0);
  EXPECT_EQ(deleteTask_(nullptr), 0);
  const std::vector<test::TraceLine> calls = Trace();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(test::TraceArguments(calls[0].arguments).at(L"taskName"), L"null");
  EXPECT_EQ(calls[0].result, L"0 refused: taskName");
  EXPECT_EQ(calls[1].result, L"0 refused: taskName");
  EXPECT_EQ(test::TraceArguments(calls[2].arguments).at(L"descriptor"), L"null");
  EXPECT_EQ(calls[2].result, L"0 refused: descriptor");
  EXPECT_EQ(calls[3].result, L"0 refused: taskName");
}

TEST_F(KsUtilStandInTest, ForcedFailuresDoNothing) {
  const KsTaskDescriptor descriptor = ValidDescriptor();
  ASSERT_NE(createTask_(taskName_.c_str(), &descriptor), 0);
  // Setting names match whatever their case, as the lower-case key for KsDeleteTask shows; a
  // failure status may be given in hex.
  WriteSettings(L"TraceFile=" + TracePath() + L"\nFail.KsCreateTask=1\nfail.ksdeletetask=1\nFail.KsGetMachineID=0x7E");

  EXPECT_EQ(deleteTask_(taskName_.c_str()), 0);
  // The task created before the failure settings still exists after the forced delete.
  EXPECT_TRUE(test::ScheduledTaskExists(taskName_)) << "a forced failure deletes nothing";
  EXPECT_EQ(createTask_(taskName_.c_str(), &descriptor), 0);
  wchar_t hardwareId[8] = L"before";
  wchar_t softwareId[8] = L"before";
  // The forced status 0x7E is returned as it is, and the trace writes it in decimal as 126.
  EXPECT_EQ(getMachineId_(hardwareId, 8, softwareId, 8), 0x7Eu);
  // A forced failure writes nothing into the caller's buffers.
  EXPECT_STREQ(hardwareId, L"before");

  const std::vector<test::TraceLine> calls = Trace();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].result, L"0 forced");
  EXPECT_EQ(calls[2].result, L"0 forced");
  EXPECT_EQ(calls[3].result, L"126 forced");
}

TEST_F(KsUtilStandInTest, MachineIdentifiersComeFromTheSettingsWithinTheCounts) {
  WriteSettings(L"TraceFile=" + TracePath() + L"\nHardwareId=HW-0123456789\nSoftwareId=SW-42");
  wchar_t hardwareId[1025];
  wchar_t softwareId[1025];
  ASSERT_EQ(getMachineId_(hardwareId, 1025, softwareId, 1025), 0u);
  EXPECT_STREQ(hardwareId, L"HW-0123456789");
  EXPECT_STREQ(softwareId, L"SW-42");

  // Counts that leave room for part of a text: cut, terminated, nothing written beyond.
  wchar_t shortHardware[6] = {L'#', L'#', L'#', L'#', L'#', L'#'};
  wchar_t shortSoftware[3] = {L'#', L'#', L'#'};
  // Counts include the terminator: a count of 5 takes four characters and NUL, giving HW-0 with
  // element 5 untouched, and a count of 2 gives S.
  ASSERT_EQ(getMachineId_(shortHardware, 5, shortSoftware, 2), 0u);
  EXPECT_STREQ(shortHardware, L"HW-0");
  EXPECT_EQ(shortHardware[5], L'#');
  EXPECT_STREQ(shortSoftware, L"S");
  EXPECT_EQ(shortSoftware[2], L'#');

  const std::vector<test::TraceLine> calls = Trace();
  ASSERT_EQ(calls.size(), 2u);
  // The trace records the counts the caller passed, not the lengths written.
  EXPECT_EQ(test::TraceArguments(calls[1].arguments).at(L"hardwareIdCount"), L"5");
  EXPECT_EQ(test::TraceArguments(calls[1].arguments).at(L"softwareIdCount"), L"2");
}

TEST_F(KsUtilStandInTest, MachineIdentifiersRefuseNullBuffersAndTinyCounts) {
  wchar_t hardwareId[4] = L"old";
  wchar_t softwareId[4] = L"old";
  // A null buffer or a count below 2 is refused with 87, while a count of 2 was accepted above;
  // neither buffer is written.
  EXPECT_EQ(getMachineId_(nullptr, 4, softwareId, 4), 87u);
  EXPECT_EQ(getMachineId_(hardwareId, 4, nullptr, 4), 87u);
  EXPECT_EQ(getMachineId_(hardwareId, 1, softwareId, 4), 87u);
  EXPECT_EQ(getMachineId_(hardwareId, 4, softwareId, 0), 87u);
  EXPECT_STREQ(hardwareId, L"old");
  EXPECT_STREQ(softwareId, L"old");
}

TEST_F(KsUtilStandInTest, WithoutSettingsFileTheIdentifiersAreEmpty) {
  // Deleting the settings also drops the trace file setting, so nothing is traced here, and
  // TearDown's delete finds no file.
  ASSERT_TRUE(::DeleteFileW(SettingsPath().c_str()));
  wchar_t hardwareId[4] = L"old";
  wchar_t softwareId[4] = L"old";
  // Without settings the call still succeeds, and each buffer gets an empty text.
  EXPECT_EQ(getMachineId_(hardwareId, 4, softwareId, 4), 0u);
  EXPECT_STREQ(hardwareId, L"");
  EXPECT_STREQ(softwareId, L"");
}

TEST_F(KsUtilStandInTest, SettingsItCannotReadMakeEveryExportFail) {
  // A single unknown key makes the library reject the whole file, TraceFile included.
  WriteSettings(L"TraceFile=" + TracePath() + L"\nUnknownKey=1");
  const KsTaskDescriptor descriptor = ValidDescriptor();
  EXPECT_EQ(createTask_(taskName_.c_str(), &descriptor), 0);
  EXPECT_EQ(deleteTask_(taskName_.c_str()), 0);
  wchar_t hardwareId[4];
  wchar_t softwareId[4];
  EXPECT_EQ(getMachineId_(hardwareId, 4, softwareId, 4), 13u);
  EXPECT_FALSE(test::ScheduledTaskExists(taskName_));
  // Every export fails, getMachineId_ with 13, and no trace is written at all.
  EXPECT_TRUE(Trace().empty());
}

// The library initialises COM for itself and gives it back: a thread without COM has none afterwards, and a thread
// in a single-threaded apartment is served in it.
TEST_F(KsUtilStandInTest, BalancesItsOwnComInitialisation) {
  const KsTaskDescriptor descriptor = ValidDescriptor();
  HRESULT afterwards = E_FAIL;
  std::thread([&] {
    EXPECT_NE(createTask_(taskName_.c_str(), &descriptor), 0);
    // S_OK rather than S_FALSE shows that the library's call left nothing initialised on this
    // fresh thread.
    afterwards = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(afterwards)) ::CoUninitialize();
  }).join();
  EXPECT_EQ(afterwards, S_OK) << "the library left COM initialised on the calling thread";

  std::int32_t deleted = 0;
  std::thread([&] {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The task created on the first thread is deleted from a single-threaded apartment, which the
    // library serves in place.
    deleted = deleteTask_(taskName_.c_str());
    ::CoUninitialize();
  }).join();
  EXPECT_NE(deleted, 0);
  EXPECT_FALSE(test::ScheduledTaskExists(taskName_));
}

}  // namespace
