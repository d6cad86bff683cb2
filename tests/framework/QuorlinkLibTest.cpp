/*
 * Drives QuorlinkLib, the loader of the message bus library, against a fake loader API and fake
 * bus exports written as plain functions here. Each fake export appends a BusCall to g_busCalls
 * and answers with the status set for it in g_busResults, or zero when none is set. Because
 * exports must be plain function pointers, that state is global, and SetUp resets it before every
 * test. Tests check what import, initialize, start and stop return, which log records they leave,
 * and what destroying the object ends and frees, and in which order.
 */
#include "framework/QuorlinkLib.h"
#include "tests/framework/LibraryFakes.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test::FakeDllAPI;
using test::FakePathSearch;
using namespace test::idlebus;
using test::RecordsAt;
using test::TestLog;

// The bus library's exports, recording each call with its arguments.
struct BusCall {
  // Name of the export that was called; BusEntries lists these in call order.
  std::string entry;
  MessageManagerHandle* handle = nullptr;
  std::wstring text;
  std::uint32_t number = 0;
  // How many library frees the fake loader had seen when this call arrived, so a test can tell
  // whether the bus instance was ended before its library was freed.
  std::size_t freesSoFar = 0;
};

// Fake instance handle handed out by NewMessageManager; the fakes only store and compare it, never
// dereference it.
MessageManagerHandle* const kBus = reinterpret_cast<MessageManagerHandle*>(0xB05);
std::vector<BusCall> g_busCalls;
std::map<std::string, std::uint32_t> g_busResults;
// Makes NewMessageManager throw after recording its call, to exercise how an exception from the
// library becomes a status.
bool g_newThrows = false;
// Loader fake of the running test, read by Record for freesSoFar; null outside a test, so a late
// call records zero frees.
FakeDllAPI* g_api = nullptr;

// Entries with no configured status answer 0, which the tests treat as success.
std::uint32_t Result(const std::string& entry) {
  const auto found = g_busResults.find(entry);
  return found == g_busResults.end() ? 0 : found->second;
}

// Shared body of the recording exports: stores the call together with the current free count and
// returns the configured status.
std::uint32_t Record(const std::string& entry, MessageManagerHandle* handle, const std::wstring& text = L"",
                     std::uint32_t number = 0) {
  g_busCalls.push_back({entry, handle, text, number, g_api != nullptr ? g_api->frees.size() : 0});
  return Result(entry);
}

std::uint32_t NewMessageManager(MessageManagerHandle** out) {
  // Recorded before the throw check, so even a throwing call shows up in g_busCalls; freesSoFar is
  // always 0 for this entry.
  g_busCalls.push_back({"NewMessageManager", nullptr, L"", 0, 0});
  if (g_newThrows) throw std::runtime_error("new");
  // The handle is written only on a zero result, so a failing construction leaves the caller's out
  // value untouched.
  if (Result("NewMessageManager") == 0) *out = kBus;
  return Result("NewMessageManager");
}
std::uint32_t DestroyMessageManager(MessageManagerHandle* handle) { return Record("DestroyMessageManager", handle); }
std::uint32_t InitializeMessageManager(MessageManagerHandle* handle, const wchar_t* path) {
  return Record("InitializeMessageManager", handle, path);
}
std::uint32_t StartMessageManager(MessageManagerHandle* handle) { return Record("StartMessageManager", handle); }
std::uint32_t StopMessageManager(MessageManagerHandle* handle, std::uint32_t reserved) {
  return Record("StopMessageManager", handle, L"", reserved);
}

// QuorlinkLibMissingExportTest removes each of these eleven entries by index in turn.
const test::LibraryExport kBusExports[] = {
    {"NewMessageManager", reinterpret_cast<void*>(&NewMessageManager), 142},
    {"DestroyMessageManager", reinterpret_cast<void*>(&DestroyMessageManager), 150},
    {"InitializeMessageManager", reinterpret_cast<void*>(&InitializeMessageManager), 158},
    {"StartMessageManager", reinterpret_cast<void*>(&StartMessageManager), 166},
    {"StopMessageManager", reinterpret_cast<void*>(&StopMessageManager), 174},
    {"Publish", reinterpret_cast<void*>(&Publish), 181},
    {"Request", reinterpret_cast<void*>(&Request), 188},
    {"InvalidateReplyCallback", reinterpret_cast<void*>(&InvalidateReplyCallback), 196},
    {"Subscribe", reinterpret_cast<void*>(&Subscribe), 204},
    {"SubscribeFilter", reinterpret_cast<void*>(&SubscribeFilter), 212},
    {"Unsubscribe", reinterpret_cast<void*>(&Unsubscribe), 220},
};

constexpr wchar_t kFolder[] = L"C:\\bus";
constexpr wchar_t kPath[] = L"C:\\bus\\Quorlink.dll";

// A table left by a failed or absent import must hold no handle and no entry point, so nothing can
// reach the bus through it.
void ExpectNullTable(const QuorlinkApiTable* table) {
  EXPECT_EQ(table->handle, nullptr);
  EXPECT_EQ(table->Publish, nullptr);
  EXPECT_EQ(table->Request, nullptr);
  EXPECT_EQ(table->Subscribe, nullptr);
  EXPECT_EQ(table->SubscribeFilter, nullptr);
  EXPECT_EQ(table->Unsubscribe, nullptr);
  EXPECT_EQ(table->InvalidateReplyCallback, nullptr);
}

class QuorlinkLibTest : public ::testing::Test {
 protected:
  // Every test starts with all exports present and binary_file set; MakeLib joins binary_file to
  // kFolder, which gives kPath.
  void SetUp() override {
    TestLog().Clear();
    g_busCalls.clear();
    g_busResults.clear();
    g_newThrows = false;
    g_api = api_.get();
    for (const test::LibraryExport& entry : kBusExports) api_->exports[entry.name] = entry.address;
    config_.binary_file = L"Quorlink.dll";
  }
  // api_ dies with the fixture, so the global pointer to it is cleared.
  void TearDown() override { g_api = nullptr; }

  // Builds a fresh DllLoader over the shared fake API each time; nothing is loaded until import is
  // called.
  std::unique_ptr<Vorlund::QuorlinkLib> MakeLib() {
    return std::make_unique<Vorlund::QuorlinkLib>(std::make_shared<Vorlund::DllLoader>(api_), config_, kFolder);
  }

  // Only the export names, for comparing the order of calls.
  std::vector<std::string> BusEntries() const {
    std::vector<std::string> entries;
    for (const BusCall& call : g_busCalls) entries.push_back(call.entry);
    return entries;
  }

  std::shared_ptr<FakeDllAPI> api_ = std::make_shared<FakeDllAPI>();
  Vorlund::QuorlinkConfig config_;
};

class QuorlinkLibMissingExportTest : public QuorlinkLibTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(QuorlinkLibMissingExportTest, StopsAtTheFirstMissingExport) {
  // Removes one export by position; each instance of the range covers a different one.
  api_->exports.erase(kBusExports[GetParam()].name);
  {
    auto lib = MakeLib();
    EXPECT_EQ(lib->import(), MODULE_STATUS_NOT_FOUND);
    test::ExpectStoppedAtMissingExport(*api_, kBusExports, GetParam(), L"QuorlinkLib");
    const auto importRecords = RecordsAt(L"QuorlinkLib", 74);
    ASSERT_EQ(importRecords.size(), 1u);
    EXPECT_EQ(importRecords[0].message, L"Failed to import message manager functions from C:\\bus\\Quorlink.dll");
    // The import summary above is one of exactly two records from QuorlinkLib.
    EXPECT_EQ(test::RecordsOf(L"QuorlinkLib").size(), 2u);

    // NewMessageManager is not reached unless every export resolved, so there is no instance to
    // end.
    EXPECT_TRUE(g_busCalls.empty());
    ExpectNullTable(lib->getApiTable());
    // A failed import leaves the object refusing the life cycle with INVALID_STATE.
    EXPECT_EQ(lib->start(), MODULE_STATUS_INVALID_STATE);
    EXPECT_TRUE(api_->frees.empty());
  }
  // The load stays until the object goes.
  ASSERT_EQ(api_->frees.size(), 1u);
  // The single free releases the same handle the fake load returned.
  EXPECT_EQ(api_->frees[0], api_->handle);
}

// Range is half open, 0 to 10, giving one instance for each of the eleven entries in kBusExports.
INSTANTIATE_TEST_SUITE_P(EachPosition, QuorlinkLibMissingExportTest, ::testing::Range<std::size_t>(0, 11));

TEST_F(QuorlinkLibTest, FileThatDoesNotLoadIsUnsuccessful) {
  // With the load failing there is nothing to look up, free or instantiate.
  api_->loadSucceeds = false;
  {
    auto lib = MakeLib();
    EXPECT_EQ(lib->import(), MODULE_STATUS_UNSUCCESSFUL);
    ASSERT_EQ(api_->loads.size(), 1u);
    // The path tried is kFolder joined with binary_file.
    EXPECT_EQ(api_->loads[0], kPath);
    EXPECT_TRUE(api_->lookups.empty());
    const auto records = RecordsAt(L"QuorlinkLib", 67);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 2u);
    EXPECT_EQ(records[0].function, L"Vorlund::QuorlinkLib::import");
    EXPECT_EQ(records[0].message, L"Failed to load DLL C:\\bus\\Quorlink.dll");
  }
  // Nothing was loaded, so destruction frees nothing.
  EXPECT_TRUE(api_->frees.empty());
  EXPECT_TRUE(g_busCalls.empty());
}

TEST_F(QuorlinkLibTest, FailingNewMessageManagerPassesItsStatusOn) {
  // Only construction fails; every export still resolves.
  g_busResults["NewMessageManager"] = MODULE_STATUS_UNSUCCESSFUL;
  {
    auto lib = MakeLib();
    EXPECT_EQ(lib->import(), MODULE_STATUS_UNSUCCESSFUL);
    // Two records are expected: instantiate's own at level 4, then import's summary naming the
    // library path.
    const auto records = RecordsAt(L"QuorlinkLib", 233);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].function, L"Vorlund::QuorlinkLib::instantiate");
    EXPECT_EQ(records[0].message, L"Failed to construct message manager. Error code 2147483650. Aborting.");
    const auto importRecords = RecordsAt(L"QuorlinkLib", 81);
    ASSERT_EQ(importRecords.size(), 1u);
    EXPECT_EQ(importRecords[0].message, L"Failed to instantiate message manager from C:\\bus\\Quorlink.dll");
    ExpectNullTable(lib->getApiTable());
  }
  // No instance to end; the file is freed.
  EXPECT_EQ(BusEntries(), std::vector<std::string>{"NewMessageManager"});
  EXPECT_EQ(api_->frees.size(), 1u);
}

TEST_F(QuorlinkLibTest, ThrowingNewMessageManagerIsAnUnknownException) {
  // An exception thrown by the export is caught inside import and reported as UNKNOWN_EXCEPTION
  // instead of leaving import.
  g_newThrows = true;
  auto lib = MakeLib();
  EXPECT_EQ(lib->import(), MODULE_STATUS_UNKNOWN_EXCEPTION);
  ASSERT_EQ(RecordsAt(L"QuorlinkLib", 233).size(), 1u);
  EXPECT_EQ(RecordsAt(L"QuorlinkLib", 233)[0].message,
            L"Failed to construct message manager. Error code 2147483663. Aborting.");
}

TEST_F(QuorlinkLibTest, ImportFillsTheTableAndTheLifeCycleCallsTheBus) {
  {
    auto lib = MakeLib();
    // ASSERT, because every later check needs the filled table.
    ASSERT_EQ(lib->import(), MODULE_STATUS_SUCCESS);
    const QuorlinkApiTable* table = lib->getApiTable();
    // The table holds the instance handle from NewMessageManager and the exact addresses of the
    // looked-up exports.
    EXPECT_EQ(table->handle, kBus);
    EXPECT_EQ(table->Publish, &Publish);
    EXPECT_EQ(table->Request, &Request);
    EXPECT_EQ(table->Subscribe, &Subscribe);
    EXPECT_EQ(table->SubscribeFilter, &SubscribeFilter);
    EXPECT_EQ(table->Unsubscribe, &Unsubscribe);
    EXPECT_EQ(table->InvalidateReplyCallback, &InvalidateReplyCallback);

    // The FakePathSearch is empty and no config_file is set, so initialize passes an empty path to
    // the bus.
    EXPECT_EQ(lib->initialize(std::make_shared<FakePathSearch>()), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(lib->start(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(lib->stop(), MODULE_STATUS_SUCCESS);
    // A successful life cycle logs nothing.
    EXPECT_TRUE(TestLog().Records().empty());
  }
  // Destroying an initialized and stopped object still ends the instance exactly once, after
  // StopMessageManager.
  ASSERT_EQ(BusEntries(), (std::vector<std::string>{"NewMessageManager", "InitializeMessageManager",
                                                    "StartMessageManager", "StopMessageManager",
                                                    "DestroyMessageManager"}));
  EXPECT_EQ(g_busCalls[1].handle, kBus);
  EXPECT_EQ(g_busCalls[1].text, L"");  // no configuration file
  EXPECT_EQ(g_busCalls[2].handle, kBus);
  EXPECT_EQ(g_busCalls[3].handle, kBus);
  // StopMessageManager's second argument is passed as 0.
  EXPECT_EQ(g_busCalls[3].number, 0u);
  // The instance ends before the file is freed.
  EXPECT_EQ(g_busCalls[4].handle, kBus);
  EXPECT_EQ(g_busCalls[4].freesSoFar, 0u);
  ASSERT_EQ(api_->frees.size(), 1u);
  EXPECT_EQ(api_->frees[0], api_->handle);
}

TEST_F(QuorlinkLibTest, FailingStartAndStopAreLoggedAndReturned) {
  // A distinct status for each entry lets each return value be traced to its own bus call.
  g_busResults["StartMessageManager"] = 0x80001001;
  g_busResults["StopMessageManager"] = 0x80001002;
  g_busResults["InitializeMessageManager"] = 0x80001003;
  auto lib = MakeLib();
  ASSERT_EQ(lib->import(), MODULE_STATUS_SUCCESS);
  // initialize hands the bus status back unchanged and, unlike start and stop, leaves no record.
  EXPECT_EQ(lib->initialize(std::make_shared<FakePathSearch>()), 0x80001003u);
  EXPECT_TRUE(TestLog().Records().empty());
  EXPECT_EQ(lib->start(), 0x80001001u);
  EXPECT_EQ(lib->stop(), 0x80001002u);
  const auto startRecords = RecordsAt(L"QuorlinkLib", 110);
  ASSERT_EQ(startRecords.size(), 1u);
  EXPECT_EQ(startRecords[0].level, 2u);
  EXPECT_EQ(startRecords[0].function, L"Vorlund::QuorlinkLib::start");
  // The code is printed in decimal: 0x80001001 is 2147483648 + 4096 + 1 = 2147487745, and
  // 0x80001002 gives 2147487746 below.
  EXPECT_EQ(startRecords[0].message, L"Failed to start message bus. Error code: 2147487745.");
  const auto stopRecords = RecordsAt(L"QuorlinkLib", 121);
  ASSERT_EQ(stopRecords.size(), 1u);
  EXPECT_EQ(stopRecords[0].function, L"Vorlund::QuorlinkLib::stop");
  EXPECT_EQ(stopRecords[0].message, L"Failed to stop message bus. Error code: 2147487746.");
}

// One scenario of config lookup: the given config folder, the search folders, the files that
// exist, the expected status and the path InitializeMessageManager should receive.
struct ConfigCase {
  const wchar_t* name;
  const wchar_t* configPath;
  std::vector<std::wstring> folders;
  std::vector<std::wstring> files;
  ModuleStatus status;
  const wchar_t* passedPath;  // null: InitializeMessageManager is not called
};

class QuorlinkLibConfigTest : public QuorlinkLibTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(QuorlinkLibConfigTest, FindsTheConfigurationFile) {
  // The file name is the same in every case; only where it is looked for changes.
  config_.config_file = L"bus.cfg";
  config_.config_path = GetParam().configPath;
  auto paths = std::make_shared<FakePathSearch>();
  paths->folders = GetParam().folders;
  paths->files.insert(GetParam().files.begin(), GetParam().files.end());
  auto lib = MakeLib();
  ASSERT_EQ(lib->import(), MODULE_STATUS_SUCCESS);
  // Drops the NewMessageManager call, so only initialize's bus calls remain.
  g_busCalls.clear();

  EXPECT_EQ(lib->initialize(paths), GetParam().status);
  // A found file means exactly one bus call with the full path and no log record; otherwise the
  // bus is not called and one level 4 record is left.
  if (GetParam().passedPath != nullptr) {
    ASSERT_EQ(g_busCalls.size(), 1u);
    EXPECT_EQ(g_busCalls[0].text, GetParam().passedPath);
    EXPECT_TRUE(TestLog().Records().empty());
  } else {
    EXPECT_TRUE(g_busCalls.empty());
    const auto records = RecordsAt(L"QuorlinkLib", 96);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].function, L"Vorlund::QuorlinkLib::initialize");
    EXPECT_EQ(records[0].message, L"Failed to get config file. Error code: 2147483658.");
  }
}

// Traced for FirstSearchFolderThatHoldsIt: no folder is given, C:\a lacks bus.cfg and C:\b holds
// it, so C:\b\bus.cfg is passed even though C:\c also holds it.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuorlinkLibConfigTest,
    ::testing::Values(
        ConfigCase{L"GivenFolder", L"C:\\cfg", {L"C:\\other"}, {L"C:\\cfg\\bus.cfg", L"C:\\other\\bus.cfg"},
                   MODULE_STATUS_SUCCESS, L"C:\\cfg\\bus.cfg"},
        // A given folder without the file is not made up for by the search folders.
        ConfigCase{L"GivenFolderWithoutTheFile", L"C:\\cfg", {L"C:\\other"}, {L"C:\\other\\bus.cfg"},
                   MODULE_STATUS_NOT_FOUND, nullptr},
        ConfigCase{L"FirstSearchFolderThatHoldsIt", L"", {L"C:\\a", L"C:\\b", L"C:\\c"},
                   {L"C:\\b\\bus.cfg", L"C:\\c\\bus.cfg"}, MODULE_STATUS_SUCCESS, L"C:\\b\\bus.cfg"},
        ConfigCase{L"NoSearchFolderHoldsIt", L"", {L"C:\\a"}, {}, MODULE_STATUS_NOT_FOUND, nullptr}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) {
      // Each wide character is narrowed to a char, which is enough for these ASCII case names.
      return std::string(info.param.name, info.param.name + std::wcslen(info.param.name));
    });

// Construction loads nothing, and every life cycle call before import refuses with INVALID_STATE
// without reaching the bus or the loader.
TEST_F(QuorlinkLibTest, NothingIsCalledBeforeASuccessfulImport) {
  auto lib = MakeLib();
  ExpectNullTable(lib->getApiTable());
  EXPECT_EQ(lib->initialize(std::make_shared<FakePathSearch>()), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(lib->start(), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(lib->stop(), MODULE_STATUS_INVALID_STATE);
  EXPECT_TRUE(g_busCalls.empty());
  EXPECT_TRUE(api_->loads.empty());
}

TEST_F(QuorlinkLibTest, FailuresWhileEndingAreOnlyLogged) {
  // Both ending steps fail; destruction cannot return a status, so each failure only leaves a
  // record.
  g_busResults["DestroyMessageManager"] = 0x80001004;
  api_->freeSucceeds = false;
  {
    auto lib = MakeLib();
    ASSERT_EQ(lib->import(), MODULE_STATUS_SUCCESS);
  }
  const auto destroyRecords = RecordsAt(L"QuorlinkLib", 253);
  ASSERT_EQ(destroyRecords.size(), 1u);
  EXPECT_EQ(destroyRecords[0].level, 2u);
  EXPECT_EQ(destroyRecords[0].function, L"Vorlund::QuorlinkLib::destroy::<lambda_1>::operator ()");
  // 0x80001004 is printed as 2147487748.
  EXPECT_EQ(destroyRecords[0].message, L"Failed to destroy message bus instance. Error code 2147487748.");
  const auto freeRecords = RecordsAt(L"QuorlinkLib", 261);
  ASSERT_EQ(freeRecords.size(), 1u);
  EXPECT_EQ(freeRecords[0].level, 4u);
  EXPECT_EQ(freeRecords[0].function, L"Vorlund::QuorlinkLib::destroy::<lambda_1>::operator ()");
  EXPECT_EQ(freeRecords[0].message, L"Failed to free message bus dll. Aborting.");
  // The free is attempted once, even though it fails.
  EXPECT_EQ(api_->frees.size(), 1u);
}

TEST_F(QuorlinkLibTest, ImportingAgainLosesNeitherTheLoadNorTheInstance) {
  // Unsubscribe is the last entry, so the first import loads the library and finds every other
  // export before it fails.
  api_->exports.erase("Unsubscribe");
  {
    auto lib = MakeLib();
    EXPECT_EQ(lib->import(), MODULE_STATUS_NOT_FOUND);
    api_->exports["Unsubscribe"] = reinterpret_cast<void*>(&Unsubscribe);
    // The earlier load is used again.
    EXPECT_EQ(lib->import(), MODULE_STATUS_SUCCESS);
    // Still a single load.
    EXPECT_EQ(api_->loads.size(), 1u);
    // An imported library stays as it is.
    EXPECT_EQ(lib->import(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(api_->loads.size(), 1u);
    EXPECT_EQ(lib->getApiTable()->handle, kBus);
  }
  // The instance made by the successful import is the only one and is ended once; the library is
  // freed once.
  EXPECT_EQ(BusEntries(), (std::vector<std::string>{"NewMessageManager", "DestroyMessageManager"}));
  EXPECT_EQ(api_->frees.size(), 1u);
}

}  // namespace
