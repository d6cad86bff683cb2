// The module manager over fake libraries: life cycles, failures, unload requests, wait, stop and teardown.

#include "framework/DllLoader.h"
#include "framework/LibraryFactory.h"
#include "framework/ModuleLib.h"
#include "framework/ModuleManager.h"
#include "framework/ModuleManagerImpl.h"
#include "tests/framework/LibraryFakes.h"
#include "tests/framework/ModuleManagerFakes.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using test::FakeEvent;
using test::FakeModule;
using test::FakeModuleLibrary;
using test::FakeWorld;
using test::LoggedRecord;
using test::RecordsAt;
using test::TestLog;
using Calls = std::vector<std::string>;

constexpr wchar_t kImpl[] = L"ModuleManagerImpl";
constexpr wchar_t kFacade[] = L"ModuleManager";
constexpr wchar_t kModuleLib[] = L"ModuleLib";
constexpr wchar_t kBusFile[] = L"Quorlink.dll";

struct ExpectedRecord {
  const wchar_t* source;
  std::uint32_t line;
  std::uint32_t level;
  const wchar_t* message;
};

// Each expected entry must match exactly one record logged at its source and line, with the same
// level and message. Records at sites not listed are ignored, and order across sites is not
// checked. A failed ASSERT leaves only this helper, so later entries go unchecked while the test
// goes on. The source is widened char by char into a narrow string only to label the failure
// message.
void ExpectRecords(const std::vector<ExpectedRecord>& expected) {
  for (const ExpectedRecord& record : expected) {
    const std::vector<LoggedRecord> found = RecordsAt(record.source, record.line);
    ASSERT_EQ(found.size(), 1u) << "records at " << std::string(record.source, record.source + wcslen(record.source))
                                << ":" << record.line;
    EXPECT_EQ(found[0].level, record.level) << record.line;
    EXPECT_EQ(found[0].message, record.message) << record.line;
  }
}

// Makes a module leave from inside its StartModule, unless its StartModule is told to fail.
void LeaveFromStart(FakeModuleLibrary& library) {
  // The lambda captures the library by reference and reads its results when StartModule runs, so
  // it does not matter whether arrange set a StartModule result before or after this call. With a
  // result set, StartModule already fails, so no leave request is made and the manager removes the
  // module itself.
  library.hook = [&library](const std::string& name, FakeModule& module) {
    if (name == "StartModule" && library.results.count("StartModule") == 0) module.Unload();
  };
}

// Events of one library whose names are in calls, as (name, thread).
std::vector<FakeEvent> CallEvents(FakeWorld& world, const std::wstring& library) {
  // Export calls only, in the order the fake world logged them. The load and free events of the
  // file are dropped, so the list can be compared with a case's expected call names.
  std::vector<FakeEvent> calls;
  for (const FakeEvent& event : world.EventsOf(library)) {
    if (event.what != "load" && event.what != "free") calls.push_back(event);
  }
  return calls;
}

// SetUp clears the shared TestLog before each test, so RecordsAt sees only records made by the
// current test.
class ModuleManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { TestLog().Clear(); }

  // EXPECT rather than ASSERT: a failed initialize is reported, but the manager is still returned
  // and the test goes on with it.
  static std::shared_ptr<Vorlund::ModuleManager> InitializedManager(FakeWorld& world) {
    auto manager = world.MakeManager();
    EXPECT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
    return manager;
  }
  static std::shared_ptr<Vorlund::ModuleManager> StartedManager(FakeWorld& world) {
    auto manager = InitializedManager(world);
    EXPECT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
    return manager;
  }
  // Destroys the manager and checks what every run must leave.
  static void Release(std::shared_ptr<Vorlund::ModuleManager>& manager, FakeWorld& world) {
    // The reset runs the manager's destructor only if nothing else holds it. ExpectClean then
    // checks the state of the world that every run must leave.
    manager.reset();
    world.ExpectClean();
  }

  // This is captured when the fixture is built on the test's own thread. Tests compare event
  // thread IDs with it to tell main-thread calls from worker calls.
  const DWORD main_ = ::GetCurrentThreadId();
  test::Watchdog watchdog_{std::chrono::seconds(60)};
};

// ---------------------------------------------------------------------------------------------------------------
// One module's life cycle, per failure point

enum class On { Main, Worker };

// arrange changes the world before the manager is made. calls lists the exports expected on
// Mod0.dll, in order, each with the thread kind it must run on. records lists the log records that
// must appear once each.
struct LifeCycleCase {
  const char* name;
  void (*arrange)(FakeWorld& world);
  std::vector<std::pair<const char*, On>> calls;
  std::vector<ExpectedRecord> records;
};

// Without the export, the library's lookup of that function fails and the module is not imported.
void MissingExport(FakeWorld& world, const char* name) { world.Library(0).exports.erase(name); }

// Every case runs one module through the same steps. In LeavesFromStart the module asks to leave
// inside StartModule, so StopModule, UninitializeModule and DestroyModule run later on the worker.
// In StartModuleFails no leave is asked, so the manager undoes the start on the main thread with
// UninitializeModule and DestroyModule and no StopModule. A missing export aborts before
// NewModule, so there are no calls. The codes in the messages pair with statuses shown elsewhere,
// e.g. 2147483650 with MODULE_STATUS_UNSUCCESSFUL.
const LifeCycleCase kLifeCycles[] = {
    {"LeavesFromStart",
     [](FakeWorld&) {},
     {{"NewModule", On::Main},
      {"InitializeModule", On::Main},
      {"StartModule", On::Main},
      {"StopModule", On::Worker},
      {"UninitializeModule", On::Worker},
      {"DestroyModule", On::Worker}},
     {{kFacade, 153, 1, L"ModuleManager::unloadModule(Mod0) succeeded. Returning."}}},
    {"FileNotInSearchPaths",
     [](FakeWorld& world) { world.paths->files.erase(L"C:\\fakes\\Mod0.dll"); },
     {},
     {{kImpl, 622, 2, L"Failed to find valid module dll in search paths. Module name: Mod0."},
      {kImpl, 568, 2, L"Failed to initialize module library: Mod0."}}},
    {"FileNotAtItsBinaryPath",
     [](FakeWorld& world) { world.config->modules[0].binary_path = L"C:\\elsewhere"; },
     {},
     {{kImpl, 613, 2, L"Failed to find valid module dll in specified path. Module name: Mod0."},
      {kImpl, 568, 2, L"Failed to initialize module library: Mod0."}}},
    {"LoadFails",
     [](FakeWorld& world) { world.Library(0).loadFails = true; },
     {},
     {{kModuleLib, 84, 2, L"Failed to load DLL C:\\fakes\\Mod0.dll"},
      {kImpl, 664, 2, L"Failed to import module Mod0. Error code: 2147483650"},
      {kImpl, 584, 4, L"Failed to import module. Module name: Mod0. Error code: 2147483650."}}},
    {"NewModuleMissing",
     [](FakeWorld& world) { MissingExport(world, "NewModule"); },
     {},
     {{kModuleLib, 304, 4, L"Failed to load NewModule function. Aborting."},
      {kImpl, 584, 4, L"Failed to import module. Module name: Mod0. Error code: 2147483658."}}},
    {"DestroyModuleMissing",
     [](FakeWorld& world) { MissingExport(world, "DestroyModule"); },
     {},
     {{kModuleLib, 312, 4, L"Failed to load DestroyModule function. Aborting."},
      {kImpl, 664, 2, L"Failed to import module Mod0. Error code: 2147483658"}}},
    {"InitializeModuleMissing",
     [](FakeWorld& world) { MissingExport(world, "InitializeModule"); },
     {},
     {{kModuleLib, 320, 4, L"Failed to load InitializeModule function. Aborting."}}},
    {"StartModuleMissing",
     [](FakeWorld& world) { MissingExport(world, "StartModule"); },
     {},
     {{kModuleLib, 327, 4, L"Failed to load StartModule function. Aborting."}}},
    {"StopModuleMissing",
     [](FakeWorld& world) { MissingExport(world, "StopModule"); },
     {},
     {{kModuleLib, 334, 4, L"Failed to load StopModule function. Aborting."}}},
    {"UninitializeModuleMissing",
     [](FakeWorld& world) { MissingExport(world, "UninitializeModule"); },
     {},
     {{kModuleLib, 342, 4, L"Failed to load UninitializeModule function. Aborting."}}},
    {"DirectMessageMissing",
     [](FakeWorld& world) { MissingExport(world, "DirectMessage"); },
     {},
     {{kModuleLib, 350, 4, L"Failed to load DirectMessage function. Aborting."},
      {kImpl, 584, 4, L"Failed to import module. Module name: Mod0. Error code: 2147483658."}}},
    {"NewModuleFails",
     [](FakeWorld& world) { world.Library(0).results["NewModule"] = MODULE_STATUS_UNSUCCESSFUL; },
     {{"NewModule", On::Main}},
     {{kModuleLib, 363, 4, L"Failed to construct module. Error code 2147483650. Aborting."},
      {kImpl, 584, 4, L"Failed to import module. Module name: Mod0. Error code: 2147483650."}}},
    {"InitializeModuleFails",
     [](FakeWorld& world) { world.Library(0).results["InitializeModule"] = MODULE_STATUS_UNSUCCESSFUL; },
     {{"NewModule", On::Main}, {"InitializeModule", On::Main}, {"DestroyModule", On::Main}},
     {{kImpl, 682, 2, L"Failed to initialize module. Error code: 2147483650."},
      {kImpl, 157, 2, L"Failed to initialize module. Unloading. Module name: Mod0. Error code: 2147483650."}}},
    {"StartModuleFails",
     [](FakeWorld& world) { world.Library(0).results["StartModule"] = MODULE_STATUS_UNSUCCESSFUL; },
     {{"NewModule", On::Main},
      {"InitializeModule", On::Main},
      {"StartModule", On::Main},
      {"UninitializeModule", On::Main},
      {"DestroyModule", On::Main}},
     {{kImpl, 700, 2, L"Failed to start module. Error code: 2147483650."},
      {kImpl, 197, 2, L"Failed to start module. Unloading. Module name: Mod0. Error code: 2147483650."}}},
    {"StopModuleFails",
     [](FakeWorld& world) { world.Library(0).results["StopModule"] = MODULE_STATUS_UNSUCCESSFUL; },
     {{"NewModule", On::Main},
      {"InitializeModule", On::Main},
      {"StartModule", On::Main},
      {"StopModule", On::Worker},
      {"UninitializeModule", On::Worker},
      {"DestroyModule", On::Worker}},
     {{kImpl, 718, 2, L"Failed to stop module. Error code: 2147483650."}}},
    {"UninitializeModuleFails",
     [](FakeWorld& world) { world.Library(0).results["UninitializeModule"] = MODULE_STATUS_UNSUCCESSFUL; },
     {{"NewModule", On::Main},
      {"InitializeModule", On::Main},
      {"StartModule", On::Main},
      {"StopModule", On::Worker},
      {"UninitializeModule", On::Worker},
      {"DestroyModule", On::Worker}},
     {{kImpl, 736, 2, L"Failed to uninitialize module. Error code: 2147483650."}}},
};

class LifeCycleTest : public ModuleManagerTest, public ::testing::WithParamInterface<LifeCycleCase> {};

// Every failure point must still let initialize, start, wait and stop return success. The module's
// failure is logged, but it does not fail the manager.
TEST_P(LifeCycleTest, RunsTheExportsInOrderOnTheirThreadsAndFreesTheLibrary) {
  FakeWorld world(1);
  // arrange runs before MakeManager so that the manager reads the changed config, paths and
  // exports.
  GetParam().arrange(world);
  LeaveFromStart(world.Library(0));
  auto manager = world.MakeManager();
  EXPECT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  // wait returns because the only module is gone. It either left by its own request, was removed
  // on failure, or was never imported.
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  manager.reset();

  const std::vector<FakeEvent> calls = CallEvents(world, L"Mod0.dll");
  ASSERT_EQ(calls.size(), GetParam().calls.size());
  // Zero marks that no worker-thread call has been seen yet. The first one fixes the worker, and
  // every later worker call must match it, so all such calls run on one thread.
  DWORD worker = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].what, GetParam().calls[i].first);
    if (GetParam().calls[i].second == On::Main) {
      EXPECT_EQ(calls[i].thread, main_) << calls[i].what;
      continue;
    }
    EXPECT_NE(calls[i].thread, main_) << calls[i].what;
    if (worker == 0) worker = calls[i].thread;
    EXPECT_EQ(calls[i].thread, worker) << calls[i].what;
  }
  ExpectRecords(GetParam().records);
  world.ExpectClean();
  // Whatever happened to the module, its file goes before the bus instance ends.
  const std::vector<FakeEvent> events = world.Events();
  // IndexOf gives -1 when the event is absent, so the ASSERT requires the bus instance to be
  // destroyed. After that point, no event may belong to Mod0.dll: no call, load or free.
  const int destroyed = world.IndexOf("DestroyMessageManager");
  ASSERT_GE(destroyed, 0);
  for (std::size_t i = static_cast<std::size_t>(destroyed); i < events.size(); ++i) {
    EXPECT_NE(events[i].library, L"Mod0.dll") << events[i].what;
  }
}

// The generator turns each case's name into the test name, so a failure names its failure point.
INSTANTIATE_TEST_SUITE_P(FailurePoints, LifeCycleTest, ::testing::ValuesIn(kLifeCycles),
                         [](const ::testing::TestParamInfo<LifeCycleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------------------
// initialize

struct InitializeCase {
  const char* name;
  void (*arrange)(FakeWorld& world);
  // The status initialize must return for this case.
  ModuleStatus status;
  std::vector<ExpectedRecord> records;
};

// Each case breaks one step of bus setup or config loading. BusNotAtItsBinaryPath, for example,
// expects MODULE_STATUS_NOT_FOUND, which the facade record shows as code 2147483658, and the impl
// record carries the same code. Several cases check only the record that locates their failure.
const InitializeCase kInitializeFailures[] = {
    {"BusNotAtItsBinaryPath",
     [](FakeWorld& world) { world.config->quorlink.binary_path = L"C:\\elsewhere"; },
     MODULE_STATUS_NOT_FOUND,
     {{kImpl, 525, 2, L"Failed to find valid message bus dll in specified path."},
      {kImpl, 123, 4, L"Failed to initialize message bus lib. Error code 2147483658."},
      {kFacade, 52, 2,
       L"ModuleManager: initialize failed. Returning with Module Status: MODULE_STATUS_NOT_FOUND(2147483658)"}}},
    {"BusNotInSearchPaths",
     [](FakeWorld& world) { world.paths->files.erase(L"C:\\fakes\\Quorlink.dll"); },
     MODULE_STATUS_NOT_FOUND,
     {{kImpl, 533, 2, L"Failed to find valid message bus dll in search paths."}}},
    {"BusDoesNotLoad",
     [](FakeWorld& world) { world.Bus().loadFails = true; },
     MODULE_STATUS_UNSUCCESSFUL,
     {{kImpl, 545, 4,
       L"Module Manager Agent cannot initialize: Unable to load Message Bus (operation returned error code "
       L"2147483650)"}}},
    {"BusLacksAnExport",
     [](FakeWorld& world) { world.Bus().missingExport = "Request"; },
     MODULE_STATUS_NOT_FOUND,
     {{L"QuorlinkLib", 188, 4, L"Failed to load Request function. Aborting."}}},
    {"BusInstanceNotMade",
     [](FakeWorld& world) { world.Bus().results["NewMessageManager"] = MODULE_STATUS_DATA_ERROR; },
     MODULE_STATUS_DATA_ERROR,
     {{kImpl, 545, 4,
       L"Module Manager Agent cannot initialize: Unable to load Message Bus (operation returned error code "
       L"2147483654)"}}},
    {"BusDoesNotInitialize",
     [](FakeWorld& world) { world.Bus().results["InitializeMessageManager"] = MODULE_STATUS_DATA_ERROR; },
     MODULE_STATUS_DATA_ERROR,
     {{kImpl, 552, 4, L"Failed to initialize message bus. Error code: 2147483654"}}},
    {"ConfigurationDoesNotLoad",
     [](FakeWorld& world) { world.config->loadResult = MODULE_STATUS_DATA_ERROR; },
     MODULE_STATUS_DATA_ERROR,
     {{kImpl, 114, 4,
       L"Module Manager Agent cannot initialize: Cannot load config. Returning with error code 2147483654"}}},
};

class InitializeFailureTest : public ModuleManagerTest, public ::testing::WithParamInterface<InitializeCase> {};

TEST_P(InitializeFailureTest, LoadsNoModuleAndLeavesTheManagerUnusable) {
  // Two modules, so the test can show that neither library is touched when initialize fails.
  FakeWorld world(2);
  GetParam().arrange(world);
  auto manager = world.MakeManager();
  EXPECT_EQ(manager->initialize(world.config, {}), GetParam().status);
  ExpectRecords(GetParam().records);
  // No event on either module library means the failure stops initialize before any module file is
  // loaded.
  EXPECT_EQ(world.EventsOf(L"Mod0.dll").size() + world.EventsOf(L"Mod1.dll").size(), 0u);

  // Nothing that needs a bus works now, and initialize is not run twice.
  EXPECT_EQ(manager->start(), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(manager->loadModule(world.ModuleConfigOf(1)), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(manager->createQuorlinkBridge(L"bridge", nullptr), nullptr);
  // Unlike the null-config case below, a failed initialize that got past the config check is not
  // retried: the second call gets INVALID_STATE.
  EXPECT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(world.EventsOf(L"Mod1.dll").size(), 0u);
  // -1 means the bus was never started.
  EXPECT_EQ(world.IndexOf("StartMessageManager"), -1);
  Release(manager, world);
}

INSTANTIATE_TEST_SUITE_P(Failures, InitializeFailureTest, ::testing::ValuesIn(kInitializeFailures),
                         [](const ::testing::TestParamInfo<InitializeCase>& info) { return info.param.name; });

// A null config is refused with INVALID_PARAMETER before anything is kept or loaded. A real
// initialize can therefore still follow, and a third call is refused as already initialized.
TEST_F(ModuleManagerTest, InitializeWithoutConfigurationKeepsNothing) {
  FakeWorld world(1);
  auto manager = world.MakeManager();
  EXPECT_EQ(manager->initialize(nullptr, {}), MODULE_STATUS_INVALID_PARAMETER);
  // Both the facade's entering record and the impl's refusal must be logged.
  ExpectRecords({{kImpl, 103, 2, L"Module Manager Agent cannot initialize: Null Config passed as parameter. Returning"},
                 {kFacade, 46, 1, L"Entering ModuleManager::initialize"}});
  EXPECT_TRUE(world.Events().empty());
  // Nothing was kept, so a real initialize may follow.
  EXPECT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_INVALID_STATE);
  ExpectRecords({{kImpl, 98, 2, L"Module Manager has already been initialized. Returning."}});
}

// Each of start, addModule and createQuorlinkBridge logs the impl's not-initialized record and a
// facade failure carrying INVALID_STATE's code 2147483903. The bridge call signals failure with
// nullptr rather than a status.
TEST_F(ModuleManagerTest, OperationsBeforeInitializeAreRefused) {
  FakeWorld world(1);
  auto manager = world.MakeManager();
  EXPECT_EQ(manager->start(), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(manager->addModule(world.ModuleConfigOf(0)), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(manager->createQuorlinkBridge(L"early", nullptr), nullptr);
  ExpectRecords(
      {{kImpl, 171, 2, L"Module Manager has not been initialized. Returning."},
       {kImpl, 957, 2, L"Module Manager has not been initialized. Returning."},
       {kImpl, 1011, 2, L"Module Manager has not been initialized. Returning."},
       {kFacade, 68, 2,
        L"ModuleManager: Failed to start. Returning with Module Status: MODULE_STATUS_INVALID_STATE(2147483903)"},
       {kFacade, 117, 2,
        L"ModuleManager: Failed to add module Mod0. Returning with Module Status: "
        L"MODULE_STATUS_INVALID_STATE(2147483903)"},
       {kFacade, 191, 2,
        L"ModuleManager: Failed to instantiate Message Bus Bridge. Returning nullptr. Module Status: "
        L"MODULE_STATUS_INVALID_STATE(2147483903)"}});
  // stop and wait are harmless at any time.
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  // No fake event at all: neither stop nor wait touched a library before initialize.
  EXPECT_TRUE(world.Events().empty());
}

// The pushed config adds an entry named Mod0 that points at Mod1's library. The first Mod0 owns
// the name in both runs of the loop.
TEST_F(ModuleManagerTest, SecondModuleOfTheSameNameIsLoadedAndDroppedBeforeInitializeReturns) {
  // The name belongs to the first module, whether its import succeeded or not.
  for (const bool firstImports : {true, false}) {
    SCOPED_TRACE(firstImports ? "first module imported" : "first module's import failed");
    // SetUp runs once per test, so the log is cleared again for each run of the loop.
    TestLog().Clear();
    FakeWorld world(2, 1);
    if (!firstImports) world.Library(0).results["NewModule"] = MODULE_STATUS_UNSUCCESSFUL;
    Vorlund::ModuleConfig second = world.ModuleConfigOf(1);
    second.name = L"Mod0";
    world.config->modules.push_back(second);
    auto manager = InitializedManager(world);

    // The duplicate is constructed with NewModule and then destroyed, never initialized, and its
    // file is no longer loaded once initialize returns.
    EXPECT_EQ(world.CallsOf(L"Mod1.dll"), (Calls{"NewModule", "DestroyModule"}));
    EXPECT_EQ(world.Library(1).Loads(), 0);
    if (firstImports) {
      EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule"}));
      // The duplicate's file is freed before the first module's InitializeModule, so duplicates
      // are dropped during import.
      EXPECT_LT(world.IndexOf("free", L"Mod1.dll"), world.IndexOf("InitializeModule", L"Mod0.dll"));
      // The first module asks to leave, so wait below can return.
      world.Library(0).LastModule()->Unload();
    } else {
      // Even when its NewModule failed, the first entry still claimed the name, and the second
      // entry was dropped.
      EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule"}));
    }
    ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(world.CallsOf(L"Mod1.dll"), (Calls{"NewModule", "DestroyModule"}));
    // The site at 999 logs the not-found-in-monitored-modules record seen in the purge test. It
    // must not appear when the duplicate or the first module is removed.
    EXPECT_TRUE(RecordsAt(kImpl, 999).empty()) << "a removal found its name held by another library";
    Release(manager, world);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// start and stop

TEST_F(ModuleManagerTest, FailedBusStartLeavesTheModulesToTheDestructor) {
  FakeWorld world(2);
  // Only the bus start fails. Both modules are already imported and initialized by initialize.
  world.Bus().results["StartMessageManager"] = MODULE_STATUS_UNSUCCESSFUL;
  auto manager = InitializedManager(world);
  EXPECT_EQ(manager->start(), MODULE_STATUS_UNSUCCESSFUL);
  ExpectRecords({{kImpl, 182, 2, L"Failed to start message bus. Error code: 2147483650."},
                 {kFacade, 68, 2,
                  L"ModuleManager: Failed to start. Returning with Module Status: "
                  L"MODULE_STATUS_UNSUCCESSFUL(2147483650)"}});
  // No worker runs: a request stays queued.
  EXPECT_EQ(world.Library(0).LastModule()->Unload(), MODULE_STATUS_SUCCESS);
  manager.reset();

  for (const wchar_t* library : {L"Mod0.dll", L"Mod1.dll"}) {
    // The destructor runs only DestroyModule on modules that were initialized but never started.
    // No StopModule or UninitializeModule runs, and each file is freed before the bus instance
    // ends.
    EXPECT_EQ(world.CallsOf(library), (Calls{"NewModule", "InitializeModule", "DestroyModule"}));
    EXPECT_LT(world.IndexOf("free", library), world.IndexOf("DestroyMessageManager"));
  }
  ExpectRecords({{kImpl, 224, 1, L"Module Manager has already been stopped. Returning."}});
  // The worker-failure site stays silent, which shows the queued request was never attempted.
  EXPECT_TRUE(RecordsAt(kImpl, 416).empty());
  world.ExpectClean();
}

TEST_F(ModuleManagerTest, StartThatThrowsAfterTheBusStartedStopsTheBusAgain) {
  FakeWorld world(1);
  // The exception escapes StartModule. start catches it, answers MODULE_STATUS_UNKNOWN_EXCEPTION,
  // and calls StopMessageManager after the failing StartModule.
  world.Library(0).hook = [](const std::string& name, FakeModule&) {
    if (name == "StartModule") throw std::runtime_error("start");
  };
  auto manager = InitializedManager(world);
  EXPECT_EQ(manager->start(), MODULE_STATUS_UNKNOWN_EXCEPTION);
  EXPECT_GT(world.IndexOf("StopMessageManager"), world.IndexOf("StartModule"));
  // Not started: stop has nothing to do, and a second start may try again.
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  ExpectRecords({{kImpl, 224, 1, L"Module Manager has already been stopped. Returning."}});
  manager.reset();
  // The module whose start threw gets only DestroyModule at teardown, with no StopModule or
  // UninitializeModule.
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "DestroyModule"}));
  world.ExpectClean();
}

TEST_F(ModuleManagerTest, StartAndStopTwice) {
  // No modules, so wait cannot block, and the bus's own calls are the only library calls.
  FakeWorld world(0);
  auto manager = InitializedManager(world);
  // A stop before any start succeeds and logs the already-stopped record.
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  ExpectRecords({{kImpl, 175, 2, L"Module Manager has already been started. Returning."}});
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  // Two already-stopped records: the stop before start and the second stop at the end. The facade
  // logs the success record at 89 on every one of the three stop calls. The site at 72 logs once
  // for each of the two start calls.
  EXPECT_EQ(RecordsAt(kImpl, 224).size(), 2u);
  const std::vector<LoggedRecord> stopped = RecordsAt(kFacade, 89);
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_EQ(stopped[0].message,
            L"ModuleManager::stop succeeded. Returning with Module Status: MODULE_STATUS_SUCCESS(0)");
  EXPECT_EQ(RecordsAt(kFacade, 72).size(), 2u);
  manager.reset();
  // The repeated start and stop reach the bus only once each.
  EXPECT_EQ(world.CallsOf(kBusFile), (Calls{"NewMessageManager", "InitializeMessageManager", "StartMessageManager",
                                            "StopMessageManager", "DestroyMessageManager"}));
  world.ExpectClean();
}

TEST_F(ModuleManagerTest, StopOnTwoThreadsAtOnceStopsOnce) {
  FakeWorld world(2);
  auto manager = StartedManager(world);
  // The latch releases both threads only when both have arrived, so the two stop calls start at
  // nearly the same moment.
  test::Latch line(2);
  std::thread other([&] {
    line.ArriveAndWait();
    EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  });
  line.ArriveAndWait();
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  other.join();
  // Exactly one caller finds the manager already stopped, and the bus is stopped once, so the two
  // stops do not both tear down.
  EXPECT_EQ(RecordsAt(kImpl, 224).size(), 1u);
  std::size_t stops = 0;
  for (const std::string& call : world.CallsOf(kBusFile)) stops += call == "StopMessageManager" ? 1 : 0;
  EXPECT_EQ(stops, 1u);
  Release(manager, world);
}

// ---------------------------------------------------------------------------------------------------------------
// Unload requests

TEST_F(ModuleManagerTest, RequestsQueuedBeforeStartAreCarriedOutInOrderOnTheWorker) {
  FakeWorld world(3);
  auto manager = InitializedManager(world);
  // The requests are made in the order 2, 0, 1 while no worker runs yet. Each is queued and
  // answered with success at once.
  for (std::size_t index : {2u, 0u, 1u}) EXPECT_EQ(world.Library(index).LastModule()->Unload(), MODULE_STATUS_SUCCESS);
  // Nothing runs before start, so no StopModule has happened yet.
  EXPECT_EQ(world.IndexOf("StopModule"), -1);
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);

  std::vector<std::wstring> order;
  DWORD worker = 0;
  // Every StopModule must run on one thread, not the main one, and the libraries must follow
  // request order: Mod2, Mod0, Mod1.
  for (const FakeEvent& event : world.Events()) {
    if (event.what != "StopModule") continue;
    order.push_back(event.library);
    if (worker == 0) worker = event.thread;
    EXPECT_EQ(event.thread, worker);
  }
  EXPECT_NE(worker, main_);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Mod2.dll", L"Mod0.dll", L"Mod1.dll"}));
  // The facade logs one unloadModule success for each of the three requests.
  EXPECT_EQ(RecordsAt(kFacade, 153).size(), 3u);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  Release(manager, world);
}

TEST_F(ModuleManagerTest, SecondRequestAndUnknownNameFailOnTheWorkerOnly) {
  FakeWorld world(2);
  std::vector<ModuleStatus> answers;
  // Unload with no name asks for the calling module's own removal, as every test here uses it. All
  // four calls are only queued, so each answers success whatever the worker later finds.
  world.Library(0).hook = [&](const std::string& name, FakeModule& module) {
    if (name != "StartModule") return;
    answers.push_back(module.Unload());
    answers.push_back(module.Unload());
    answers.push_back(module.Unload(L"Nobody"));
    // Requests are carried out one at a time in order: once Mod1 is gone, so are the three above.
    answers.push_back(module.Unload(L"Mod1"));
  };
  auto manager = StartedManager(world);
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);

  EXPECT_EQ(answers, (std::vector<ModuleStatus>(4, MODULE_STATUS_SUCCESS)));
  // Mod0 is torn down once. The second request for it fails on the worker instead.
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "StopModule",
                                               "UninitializeModule", "DestroyModule"}));
  // Both failures carry NOT_FOUND's code 2147483658: the repeated Mod0 request finds Mod0 already
  // gone, and Nobody never existed.
  std::vector<std::wstring> failures;
  for (const LoggedRecord& record : RecordsAt(kImpl, 416)) {
    EXPECT_EQ(record.level, 2u);
    failures.push_back(record.message);
  }
  EXPECT_EQ(failures, (std::vector<std::wstring>{L"Unload worker thread unable to unload module Mod0: 2147483658",
                                                 L"Unload worker thread unable to unload module Nobody: 2147483658"}));
  EXPECT_EQ(RecordsAt(kImpl, 308).size(), 2u);
  // The site at 472 logs twice, and the second record names Nobody.
  ASSERT_EQ(RecordsAt(kImpl, 472).size(), 2u);
  EXPECT_EQ(RecordsAt(kImpl, 472)[1].message, L"Module Nobody not found.");
  Release(manager, world);
}

TEST_F(ModuleManagerTest, RequestFromAnotherThreadIsCarriedOutOnTheWorker) {
  FakeWorld world(1);
  auto manager = StartedManager(world);
  DWORD requester = 0;
  // requester is written on the other thread and read only after join, which orders the write
  // before the read.
  std::thread other([&] {
    requester = ::GetCurrentThreadId();
    EXPECT_EQ(world.Library(0).LastModule()->Unload(), MODULE_STATUS_SUCCESS);
  });
  other.join();
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  const std::vector<FakeEvent> calls = CallEvents(world, L"Mod0.dll");
  ASSERT_EQ(calls.size(), 6u);
  // Calls 3 to 5 are StopModule, UninitializeModule and DestroyModule. They run on neither the
  // requesting thread nor the main thread.
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_NE(calls[i].thread, requester);
    EXPECT_NE(calls[i].thread, main_);
  }
  Release(manager, world);
}

TEST_F(ModuleManagerTest, RequestThatThrowsOnTheWorkerIsLoggedAndTheWorkerGoesOn) {
  FakeWorld world(2);
  bool thrown = false;
  // thrown makes only the first StopModule throw. The StopModule that stop issues later then
  // succeeds and teardown can finish.
  world.Library(0).hook = [&](const std::string& name, FakeModule& module) {
    if (name == "StartModule") module.Unload();
    if (name == "StopModule" && !thrown) {
      thrown = true;
      // Carried out after this request: once Mod1 is gone, the worker has dealt with the failure.
      module.Unload(L"Mod1");
      throw std::runtime_error("stop");
    }
  };
  auto manager = StartedManager(world);
  // Once Mod1's DestroyModule has run, the worker has handled the failed Mod0 request and moved
  // on.
  world.WaitFor("DestroyModule", L"Mod1.dll");
  // Mod0 is still loaded after its failed removal: stop on another thread removes it and lets wait return.
  std::thread stopper([&] { EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS); });
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  stopper.join();
  // The worker logs the failed Mod0 removal with code 2147483663 and keeps running.
  ExpectRecords({{kImpl, 416, 2, L"Unload worker thread unable to unload module Mod0: 2147483663"}});
  // Two StopModule calls: the first, from the worker, threw; the second comes from stop.
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "StopModule",
                                               "StopModule", "UninitializeModule", "DestroyModule"}));
  Release(manager, world);
}

TEST_F(ModuleManagerTest, UnloadWithoutContextOrNameIsRefused) {
  FakeWorld world(1);
  auto manager = InitializedManager(world);
  FakeModule& module = *world.Library(0).LastModule();
  // A null context is refused, and so is a null name through the module's own unload function.
  // Both answer INVALID_PARAMETER and log the same record from Unload.
  EXPECT_EQ(Vorlund::Unload(nullptr, L"Mod0"), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(module.unloadFunction(module.unloadContext, nullptr), MODULE_STATUS_INVALID_PARAMETER);
  const std::vector<LoggedRecord> refused = RecordsAt(kImpl, 45);
  ASSERT_EQ(refused.size(), 2u);
  for (const LoggedRecord& record : refused) {
    EXPECT_EQ(record.level, 4u);
    EXPECT_EQ(record.function, L"Unload");
    EXPECT_EQ(record.message, L"Invalid handle.");
  }
  // No facade record means neither refused call got as far as a request.
  EXPECT_TRUE(RecordsAt(kFacade, 143).empty());
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(RecordsAt(kImpl, 472).empty());  // nothing was queued
  Release(manager, world);
}

TEST_F(ModuleManagerTest, UnloadDuringTeardownIsRefused) {
  FakeWorld world(1);
  ModuleStatus answer = MODULE_STATUS_SUCCESS;
  // answer starts as success, so the EXPECT below fails if the hook never ran during teardown.
  world.Library(0).hook = [&](const std::string& name, FakeModule& module) {
    if (name == "DestroyModule") answer = module.Unload();
  };
  auto manager = InitializedManager(world);
  manager.reset();
  // An Unload made from DestroyModule while the manager is being destroyed is refused as an
  // invalid handle.
  EXPECT_EQ(answer, MODULE_STATUS_INVALID_PARAMETER);
  ExpectRecords({{kImpl, 45, 4, L"Invalid handle."}});
  world.ExpectClean();
}

TEST_F(ModuleManagerTest, ImmediatePurgeOfALoadedModuleAndOfAnUnknownName) {
  FakeWorld world(1);
  auto manager = StartedManager(world);
  // An immediate purge runs the whole removal before it returns. During it, the
  // not-found-in-monitored-modules record and the already-removed record with code 2147483658 are
  // logged, yet the purge still answers success.
  EXPECT_EQ(manager->purgeModule(L"Mod0", true), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "StopModule",
                                               "UninitializeModule", "DestroyModule"}));
  ExpectRecords({{kImpl, 999, 2, L"Could not find module Mod0 in the list of monitored modules"},
                 {kImpl, 351, 4, L"Module Mod0 already removed: 2147483658."},
                 {kFacade, 169, 1, L"ModuleManager::purgeModule(Mod0) succeeded. Returning."}});
  // An unknown name fails synchronously with NOT_FOUND, and the purge and facade sites both log
  // it.
  EXPECT_EQ(manager->purgeModule(L"Nobody", true), MODULE_STATUS_NOT_FOUND);
  ExpectRecords({{kImpl, 333, 4, L"Could not find module Nobody for purge."},
                 {kFacade, 165, 2,
                  L"ModuleManager: Failed to purge module Nobody. Returning with Module Status: "
                  L"MODULE_STATUS_NOT_FOUND(2147483658)"}});
  // The purge removed the only module, so wait returns at once.
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  Release(manager, world);
}

TEST_F(ModuleManagerTest, QueuedPurgeFailureIsLoggedByTheWorker) {
  FakeWorld world(1);
  auto manager = StartedManager(world);
  // A queued purge answers success even for an unknown name. The NOT_FOUND failure is logged later
  // by the worker.
  EXPECT_EQ(manager->purgeModule(L"Nobody", false), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->purgeModule(L"Mod0", false), MODULE_STATUS_SUCCESS);
  // The Mod0 purge removes the last module, so wait returns only after the worker has handled both
  // requests, including the failed one.
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  ExpectRecords({{kImpl, 407, 2, L"Unload worker thread unable to purge module Nobody: 2147483658"}});
  Release(manager, world);
}

// ---------------------------------------------------------------------------------------------------------------
// wait

TEST_F(ModuleManagerTest, WaitWithoutModulesReturnsAtOnce) {
  FakeWorld world(0);
  auto manager = StartedManager(world);
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  // With no modules, wait logs entering and success without blocking.
  ExpectRecords({{kFacade, 95, 1, L"Entering ModuleManager::wait"},
                 {kFacade, 105, 1, L"ModuleManager::wait succeeded. Returning"}});
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
}

TEST_F(ModuleManagerTest, WaitReturnsOnlyAfterTheLastRemoval) {
  FakeWorld world(2);
  auto manager = StartedManager(world);
  // -1 until the waiter's wait returns. It is atomic because the waiter thread writes it.
  std::atomic<int> eventsAtReturn{-1};
  std::thread waiter([&] {
    EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
    eventsAtReturn = static_cast<int>(world.Events().size());
  });
  world.Library(0).LastModule()->Unload();
  // Mod0 is gone before Mod1 is asked to leave, so wait must keep blocking through the first
  // removal.
  world.WaitFor("DestroyModule", L"Mod0.dll");
  world.Library(1).LastModule()->Unload();
  waiter.join();
  // The event count at wait's return must exceed the index of Mod1's DestroyModule. wait returned
  // only after the last removal.
  EXPECT_LT(world.IndexOf("DestroyModule", L"Mod1.dll"), eventsAtReturn.load());
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  Release(manager, world);
}

TEST_F(ModuleManagerTest, StopOnAnotherThreadReleasesWaitAndStopsTheBusBeforeTheModules) {
  FakeWorld world(2);
  auto manager = StartedManager(world);
  DWORD stopper = 0;
  std::thread other([&] {
    stopper = ::GetCurrentThreadId();
    EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  });
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  other.join();
  for (const wchar_t* library : {L"Mod0.dll", L"Mod1.dll"}) {
    const std::vector<FakeEvent> calls = CallEvents(world, library);
    ASSERT_EQ(calls.size(), 6u);
    // Calls 3 to 5 of each module, StopModule through DestroyModule, run on the thread that called
    // stop.
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(calls[i].thread, stopper) << calls[i].what;
    // The bus stops before any module's StopModule.
    EXPECT_LT(world.IndexOf("StopMessageManager"), world.IndexOf("StopModule", library));
  }
  Release(manager, world);
}

// ---------------------------------------------------------------------------------------------------------------
// Modules added later

TEST_F(ModuleManagerTest, LoadModuleRunsTheModuleAtOnceAndRefusesKnownNames) {
  FakeWorld world(2, 1);
  auto manager = InitializedManager(world);
  // Loaded before start: start does not start it a second time.
  ASSERT_EQ(manager->loadModule(world.ModuleConfigOf(1)), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  // Exactly one StartModule: start does not start Mod1 again.
  EXPECT_EQ(world.CallsOf(L"Mod1.dll"), (Calls{"NewModule", "InitializeModule", "StartModule"}));
  ExpectRecords({{kFacade, 127, 1, L"Entering ModuleManager::loadModule(Mod1)"},
                 {kFacade, 137, 1, L"ModuleManager::loadModule(Mod1) succeeded. Returning."}});

  // Both names are already taken, so addModule and loadModule alike return DUPLICATE_MODULE. The
  // impl site logs each refusal, the first naming Mod1.
  EXPECT_EQ(manager->addModule(world.ModuleConfigOf(1)), MODULE_STATUS_DUPLICATE_MODULE);
  EXPECT_EQ(manager->loadModule(world.ModuleConfigOf(0)), MODULE_STATUS_DUPLICATE_MODULE);
  const std::vector<LoggedRecord> duplicates = RecordsAt(kImpl, 961);
  ASSERT_EQ(duplicates.size(), 2u);
  EXPECT_EQ(duplicates[0].message, L"Module with name: Mod1 already part of the system.");
  ExpectRecords({{kFacade, 117, 2,
                  L"ModuleManager: Failed to add module Mod1. Returning with Module Status: "
                  L"MODULE_STATUS_DUPLICATE_MODULE(2147483664)"},
                 {kFacade, 133, 2,
                  L"ModuleManager: Failed to load module Mod0. Returning with Module Status: "
                  L"MODULE_STATUS_DUPLICATE_MODULE(2147483664)"}});

  // Both modules ask to leave, so wait can return.
  world.Library(1).LastModule()->Unload();
  world.Library(0).LastModule()->Unload();
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(world.CallsOf(L"Mod1.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "StopModule",
                                               "UninitializeModule", "DestroyModule"}));
  Release(manager, world);
}

TEST_F(ModuleManagerTest, ModuleThatFailsToStartWhenAddedIsRemovedAgain) {
  FakeWorld world(1, 0);
  // StartModule fails on every call, including the one addModule makes on the already-started
  // manager.
  world.Library(0).results["StartModule"] = MODULE_STATUS_UNSUCCESSFUL;
  auto manager = StartedManager(world);
  // addModule returns the start failure and undoes the module with UninitializeModule and
  // DestroyModule, with no StopModule.
  EXPECT_EQ(manager->addModule(world.ModuleConfigOf(0)), MODULE_STATUS_UNSUCCESSFUL);
  ExpectRecords({{kImpl, 938, 4, L"Failed to start module. Unloading. Module name: Mod0. Error code: 2147483650."},
                 {kImpl, 986, 4, L"Could not load, initialize and start module Mod0."}});
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"),
            (Calls{"NewModule", "InitializeModule", "StartModule", "UninitializeModule", "DestroyModule"}));
  // No module remains after the failed add, so wait returns at once.
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  Release(manager, world);
}

// ---------------------------------------------------------------------------------------------------------------
// Library lifetimes

TEST_F(ModuleManagerTest, ModuleLibraryStaysLoadedUnderItsCallbackUntilTheBusStops) {
  FakeWorld world(2);
  auto manager = StartedManager(world);
  // A bus callback in Mod0's own code asks to leave and runs on after the worker has removed the module.
  std::thread busThread([&] {
    // RunCallback runs the lambda as a bus callback in Mod0's code on busThread. Mod0 is removed
    // while that callback still runs.
    world.Library(0).RunCallback([&](FakeModule& module) {
      module.Unload();
      // Requests are carried out one at a time: once Mod1 is gone, Mod0's removal is over.
      module.Unload(L"Mod1");
      // Requests are handled in order, so when Mod1's DestroyModule has run, Mod0's removal is
      // complete, and still inside the callback.
      world.WaitFor("DestroyModule", L"Mod1.dll");
    });
  });
  busThread.join();
  // Mod0's file is still loaded after its module object was destroyed.
  EXPECT_EQ(world.Library(0).Loads(), 1);
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(world.Library(0).Loads(), 0);

  // The module's own calls and their order are untouched; only its file waits for the bus to stop.
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "StopModule",
                                               "UninitializeModule", "DestroyModule"}));
  // The file is freed exactly once, and only after StopMessageManager.
  EXPECT_EQ(world.CountOf("free", L"Mod0.dll"), 1u);
  EXPECT_GT(world.IndexOf("free", L"Mod0.dll"), world.IndexOf("StopMessageManager"));
  Release(manager, world);
}

// What a failed StopMessageManager leaves: the bus may still run a module's callback, so no module library file is
// freed, to the end of the process; the module objects go as they would, the bus library too.
void ExpectModuleFilesKeptAfterFailedBusStop(FakeWorld& world, std::size_t files) {
  // Each module library still has one load, the only frees are of the bus file, and the bus
  // library is fully unloaded.
  for (std::size_t i = 0; i < world.LibraryCount(); ++i) EXPECT_EQ(world.Library(i).Loads(), 1) << i;
  EXPECT_EQ(world.CountOf("free"), world.CountOf("free", kBusFile));
  EXPECT_EQ(world.Bus().loads, 0);
  const std::vector<std::string> violations = world.Violations();
  // gtest streams the message only when the check fails, so front() is reached only on a non-empty
  // vector.
  EXPECT_TRUE(violations.empty()) << violations.front();
  ExpectRecords({{L"QuorlinkLib", 121, 2, L"Failed to stop message bus. Error code: 2147483650."},
                 {kImpl, 250, 2,
                  (L"Message bus not stopped: keeping " + std::to_wstring(files) +
                   L" module library files loaded until the process ends.")
                      .c_str()}});
}

TEST_F(ModuleManagerTest, FailedBusStopKeepsTheFilesOfEveryRemovedModule) {
  FakeWorld world(2);
  // StopMessageManager fails on every call, so the bus may still run callbacks after stop.
  world.Bus().results["StopMessageManager"] = MODULE_STATUS_UNSUCCESSFUL;
  auto manager = StartedManager(world);
  // Mod0 asks to leave from its bus callback, which the bus that does not stop may run again.
  std::thread busThread([&] {
    // Mod0 leaves from inside its bus callback. The worker removes it, and stop later removes
    // Mod1.
    world.Library(0).RunCallback([](FakeModule& module) { module.Unload(); });
  });
  busThread.join();
  world.WaitFor("DestroyModule", L"Mod0.dll");
  // stop logs the bus failure but still answers success.
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  ExpectRecords(
      {{kImpl, 237, 2, L"Failed to stop the message bus. Error code 2147483650"},
       {kFacade, 89, 1, L"ModuleManager::stop succeeded. Returning with Module Status: MODULE_STATUS_SUCCESS(0)"}});
  manager.reset();

  // Both modules go through their full teardown. Only their files are kept.
  for (const wchar_t* library : {L"Mod0.dll", L"Mod1.dll"}) {
    EXPECT_EQ(world.CallsOf(library), (Calls{"NewModule", "InitializeModule", "StartModule", "StopModule",
                                             "UninitializeModule", "DestroyModule"}));
  }
  EXPECT_EQ(world.CallsOf(kBusFile), (Calls{"NewMessageManager", "InitializeMessageManager", "StartMessageManager",
                                            "StopMessageManager", "DestroyMessageManager"}));
  ExpectModuleFilesKeptAfterFailedBusStop(world, 2);
}

TEST_F(ModuleManagerTest, FailedBusStopKeepsTheFilesOfTheModulesLeftToTheDestructor) {
  FakeWorld world(2);
  world.Bus().results["StopMessageManager"] = MODULE_STATUS_UNSUCCESSFUL;
  // Mod1 fails to import after its file was loaded: its library, not running, is left to the destructor too.
  world.Library(1).results["NewModule"] = MODULE_STATUS_UNSUCCESSFUL;
  world.Library(0).hook = [](const std::string& name, FakeModule&) {
    if (name == "StartModule") throw std::runtime_error("start");
  };
  auto manager = InitializedManager(world);
  // start stops the bus again on its way out, and that fails: the initialized module stays to the destructor.
  EXPECT_EQ(manager->start(), MODULE_STATUS_UNKNOWN_EXCEPTION);
  manager.reset();

  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "DestroyModule"}));
  EXPECT_EQ(world.CallsOf(L"Mod1.dll"), (Calls{"NewModule"}));
  // Mod0 is destroyed before the bus instance, but its file is kept with Mod1's, making two.
  EXPECT_LT(world.IndexOf("DestroyModule", L"Mod0.dll"), world.IndexOf("DestroyMessageManager"));
  ExpectModuleFilesKeptAfterFailedBusStop(world, 2);
}

// A module library object whose last holder, on letting it go, waits before the object's own teardown until the
// test lets it go on.
class HeldModuleLib : public Vorlund::ModuleLib {
 public:
  HeldModuleLib(std::shared_ptr<Vorlund::DllLoader> loader, const Vorlund::ModuleConfig& config,
                const std::wstring& directory, test::Latch& going, test::Latch& mayGo)
      : ModuleLib(std::move(loader), config, directory), going_(going), mayGo_(mayGo) {}
  // This body runs before the base ModuleLib destructor. It signals going_ and then blocks on
  // mayGo_, so the test can act while this object's teardown is paused.
  ~HeldModuleLib() override {
    going_.CountDown();
    mayGo_.Wait();
  }

 private:
  test::Latch& going_;
  test::Latch& mayGo_;
};

// Makes the library object of Mod0 a HeldModuleLib.
class HoldingFactory : public Vorlund::LibraryFactory {
 public:
  // The base is built from a copy of loader before loader_ takes it by move, so both get the
  // loader.
  HoldingFactory(std::shared_ptr<Vorlund::DllLoader> loader, test::Latch& going, test::Latch& mayGo)
      : LibraryFactory(loader), loader_(std::move(loader)), going_(going), mayGo_(mayGo) {}

  // Only Mod0 gets a HeldModuleLib. Every other name goes through the base factory.
  std::shared_ptr<Vorlund::ModuleLib> createModuleLib(const Vorlund::ModuleConfig& config,
                                                      const std::wstring& directory) override {
    if (config.name != L"Mod0") return LibraryFactory::createModuleLib(config, directory);
    return std::make_shared<HeldModuleLib>(loader_, config, directory, going_, mayGo_);
  }

 private:
  std::shared_ptr<Vorlund::DllLoader> loader_;
  test::Latch& going_;
  test::Latch& mayGo_;
};

TEST_F(ModuleManagerTest, RemovedModuleIsDestroyedBeforeItsFileGoesWhicheverThreadHoldsItsLibraryLast) {
  FakeWorld world(2);
  test::Latch lastHolderGoing;
  test::Latch filesFreed;
  auto factory =
      std::make_shared<HoldingFactory>(std::make_shared<Vorlund::DllLoader>(world.api), lastHolderGoing, filesFreed);
  // The manager is built directly with the holding factory instead of through MakeManager, so
  // Mod0's library object can be paused in its destructor.
  auto manager = std::make_shared<Vorlund::ModuleManager>(false, factory, world.paths);
  ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);

  // An immediate purge removes Mod0 on its caller's thread, which then holds the last reference to the library
  // until the bus has stopped and the files of removed modules were freed.
  std::thread purging([&] { EXPECT_EQ(manager->purgeModule(L"Mod0", true), MODULE_STATUS_SUCCESS); });
  // Past this point, the purging thread is paused inside Mod0's library destructor.
  lastHolderGoing.Wait();
  // Mod1 asks to leave, so wait can return while Mod0's library object is still paused.
  world.Library(1).LastModule()->Unload();
  EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  // Mod0's file is already freed after stop, even though its library object has not finished
  // destruction.
  EXPECT_EQ(world.Library(0).Loads(), 0);
  // This lets the paused destructor finish, so the purging thread can end.
  filesFreed.CountDown();
  purging.join();

  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "StopModule",
                                               "UninitializeModule", "DestroyModule"}));
  // The module object was destroyed before the bus stopped and before its file was freed.
  EXPECT_LT(world.IndexOf("DestroyModule", L"Mod0.dll"), world.IndexOf("StopMessageManager"));
  EXPECT_LT(world.IndexOf("DestroyModule", L"Mod0.dll"), world.IndexOf("free", L"Mod0.dll"));
  Release(manager, world);
}

TEST_F(ModuleManagerTest, DestructorFreesEveryModuleBeforeTheBus) {
  FakeWorld world(2);
  auto manager = StartedManager(world);
  manager.reset();
  const std::vector<FakeEvent> events = world.Events();
  ASSERT_GE(events.size(), 2u);
  // The last two events are destroying the bus instance and freeing the bus file. Every module
  // file was freed earlier.
  EXPECT_EQ(events[events.size() - 2].what, "DestroyMessageManager");
  EXPECT_EQ(events.back().what, "free");
  EXPECT_EQ(events.back().library, kBusFile);
  // The destructor stops the manager without the public operation's records.
  EXPECT_GE(world.IndexOf("StopMessageManager"), 0);
  EXPECT_TRUE(RecordsAt(kFacade, 78).empty());
  world.ExpectClean();
}

TEST_F(ModuleManagerTest, BridgeKeepsTheBusLibraryAfterTheManagerIsGone) {
  FakeWorld world(0);
  auto manager = InitializedManager(world);
  // The bridge registers a QuorlinkClient in this container.
  auto container = std::make_shared<Zephrane::IOCContainer>();
  std::shared_ptr<Vorlund::QuorlinkClient> bridge = manager->createQuorlinkBridge(L"Outside", container);
  ASSERT_NE(bridge, nullptr);
  ExpectRecords(
      {{kFacade, 179, 1, L"Entering ModuleManager::createQuorlinkBridge with name Outside"},
       {kFacade, 195, 1, L"ModuleManager::createQuorlinkBridge succeeded. Returning new Message Bus Bridge"}});
  EXPECT_TRUE(container->IsRegistered<Vorlund::QuorlinkClient>());
  // A subscribe through the bridge reaches the bus under the bridge's name.
  EXPECT_EQ(bridge->subscribe(L"Topic", [](std::shared_ptr<Vorlund::Message>) { return MODULE_STATUS_SUCCESS; }),
            MODULE_STATUS_SUCCESS);
  ASSERT_EQ(world.Bus().Subscriptions().size(), 1u);
  EXPECT_EQ(world.Bus().Subscriptions()[0].subscriber, L"Outside");

  manager.reset();
  // With the manager gone, the bus instance is not destroyed and its library stays loaded, kept
  // alive by the bridge and the container.
  EXPECT_EQ(world.IndexOf("DestroyMessageManager"), -1);
  EXPECT_EQ(world.Bus().loads, 1);
  container.reset();
  bridge.reset();
  // Only after both are released is the subscription withdrawn and the bus instance destroyed, in
  // that order.
  EXPECT_TRUE(world.Bus().Subscriptions().empty());
  EXPECT_GT(world.IndexOf("DestroyMessageManager"), world.IndexOf("Unsubscribe"));
  world.ExpectClean();
}

}  // namespace
