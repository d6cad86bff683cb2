/*
 * Tests ModuleLib, which loads a module's library file, looks up its seven exports and drives the
 * module object through import, initialize, start, stop, uninitialize, direct messages, unload and
 * destruction. The fake exports below record each call with its arguments in g_calls and answer
 * with the status g_results holds for that export name, or success if there is none. The
 * FakeDllAPI serves those exports by name and records loads and frees. Every operation takes a
 * LockToken from lock() and is refused, with one log record, when the token is not this library's
 * own live one. Log records are picked out by the ModuleLib source and the position each was
 * logged from.
 */
#include "framework/ModuleLib.h"
#include "tests/framework/LibraryFakes.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using test::FakeDllAPI;
using test::FakePathSearch;
using namespace test::idlebus;
using test::LoggedRecord;
using test::RecordsAt;
using test::TestLog;
using Vorlund::ModuleLib;
using Token = Vorlund::ModuleLib::LockToken;

// The module library's exports, recording each call with its arguments.
struct ModuleCall {
  std::string entry;
  ModuleHandle* handle = nullptr;
  std::wstring name;
  std::wstring config;
  std::uint32_t count = 0;
  std::vector<std::pair<std::wstring, std::wstring>> parameters;
  std::vector<const void*> bus;  // the seven bus arguments in the order received
  void* unloadContext = nullptr;
  UnloadFunction unloadFunction = nullptr;
  std::wstring sender;
  std::wstring payload;
  const MessageHeader* header = nullptr;
  // How many frees the fake API had seen when the call arrived; used to check that DestroyModule
  // runs before the file is freed.
  std::size_t freesSoFar = 0;
};

// Cleared by each test's set-up. Tests that care only about later calls clear it again.
std::vector<ModuleCall> g_calls;
// Status to return for each export name; an export with no entry succeeds.
std::map<std::string, ModuleStatus> g_results;
// Source of distinct fake handles 0x10 apart, which the tests only compare.
std::uintptr_t g_nextHandle = 0x4000;
// Set in SetUp and cleared in TearDown so that Record can read the fake's free count; null outside
// a test.
FakeDllAPI* g_api = nullptr;

ModuleStatus Result(const std::string& entry) {
  const auto found = g_results.find(entry);
  return found == g_results.end() ? MODULE_STATUS_SUCCESS : found->second;
}

ModuleStatus Record(const std::string& entry, ModuleHandle* handle) {
  ModuleCall call;
  call.entry = entry;
  call.handle = handle;
  call.freesSoFar = g_api != nullptr ? g_api->frees.size() : 0;
  g_calls.push_back(call);
  return Result(entry);
}

// Hands out a fresh handle only when NewModule is set to succeed, so a failing NewModule leaves
// the library's out value untouched.
ModuleStatus NewModule(ModuleHandle** out) {
  ModuleHandle* handle = reinterpret_cast<ModuleHandle*>(g_nextHandle += 0x10);
  Record("NewModule", handle);
  if (Result("NewModule") == MODULE_STATUS_SUCCESS) *out = handle;
  return Result("NewModule");
}
ModuleStatus DestroyModule(ModuleHandle* handle) { return Record("DestroyModule", handle); }
ModuleStatus InitializeModule(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* configFilePath,
                              std::uint32_t count, const wchar_t* const* names, const wchar_t* const* values,
                              MessageManagerHandle* bus, PublishFunction publish, RequestFunction request,
                              InvalidateReplyCallbackFunction invalidate, SubscribeFunction subscribe,
                              SubscribeFilterFunction subscribeFilter, UnsubscribeFunction unsubscribe,
                              void* unloadContext, UnloadFunction unloadFunction) {
  ModuleCall call;
  call.entry = "InitializeModule";
  call.handle = handle;
  call.name = moduleName;
  call.config = configFilePath;
  call.count = count;
  // Pairs the parallel name and value arrays back up, count of them, so that tests can compare
  // them as a map.
  for (std::uint32_t i = 0; i < count; ++i) call.parameters.emplace_back(names[i], values[i]);
  call.bus = {bus,
              reinterpret_cast<const void*>(publish),
              reinterpret_cast<const void*>(request),
              reinterpret_cast<const void*>(invalidate),
              reinterpret_cast<const void*>(subscribe),
              reinterpret_cast<const void*>(subscribeFilter),
              reinterpret_cast<const void*>(unsubscribe)};
  call.unloadContext = unloadContext;
  call.unloadFunction = unloadFunction;
  g_calls.push_back(call);
  return Result("InitializeModule");
}
ModuleStatus StartModule(ModuleHandle* handle) { return Record("StartModule", handle); }
ModuleStatus StopModule(ModuleHandle* handle) { return Record("StopModule", handle); }
ModuleStatus UninitializeModule(ModuleHandle* handle) { return Record("UninitializeModule", handle); }
ModuleStatus DirectMessage(ModuleHandle* handle, const MessageHeader* header, const wchar_t* name,
                           const wchar_t* sender, const wchar_t* payload) {
  ModuleCall call;
  call.entry = "DirectMessage";
  call.handle = handle;
  call.header = header;
  call.name = name;
  call.sender = sender;
  call.payload = payload;
  g_calls.push_back(call);
  return Result("DirectMessage");
}

// Name and address of each export the fake API serves; a missing-export test erases the entry at
// its parameter's index.
const test::LibraryExport kModuleExports[] = {
    {"NewModule", reinterpret_cast<void*>(&NewModule), 304},
    {"DestroyModule", reinterpret_cast<void*>(&DestroyModule), 312},
    {"InitializeModule", reinterpret_cast<void*>(&InitializeModule), 320},
    {"StartModule", reinterpret_cast<void*>(&StartModule), 327},
    {"StopModule", reinterpret_cast<void*>(&StopModule), 334},
    {"UninitializeModule", reinterpret_cast<void*>(&UninitializeModule), 342},
    {"DirectMessage", reinterpret_cast<void*>(&DirectMessage), 350},
};

// Only its address matters here; the tests compare it with what InitializeModule received.
ModuleStatus Unload(void*, const wchar_t*) { return MODULE_STATUS_SUCCESS; }

// A fake bus pointer that is only passed along and compared.
MessageManagerHandle* const kBus = reinterpret_cast<MessageManagerHandle*>(0xB05);
// Listed in the table's own order; InitializeModule receives the invalidate callback before the
// subscribe ones.
const QuorlinkApiTable kTable = {kBus,         &Publish,    &Request, &Subscribe, &SubscribeFilter,
                                 &Unsubscribe, &InvalidateReplyCallback};
int g_unloadContext = 0;
const UnloadCallback kUnload = {&g_unloadContext, &Unload};

constexpr wchar_t kFolder[] = L"C:\\mods";
// kFolder and the binary name joined by a backslash; loads and log messages are checked against
// it.
constexpr wchar_t kPath[] = L"C:\\mods\\Mod.dll";

std::vector<std::string> Entries() {
  std::vector<std::string> entries;
  for (const ModuleCall& call : g_calls) entries.push_back(call.entry);
  return entries;
}

// Asserts there is exactly one ModuleLib record at the given logging position, then checks its
// level, function and message.
void ExpectOneRecord(std::uint32_t line, std::uint32_t level, const std::wstring& function,
                     const std::wstring& message) {
  const std::vector<LoggedRecord> records = RecordsAt(L"ModuleLib", line);
  ASSERT_EQ(records.size(), 1u) << "line " << line;
  EXPECT_EQ(records[0].level, level);
  EXPECT_EQ(records[0].function, function);
  EXPECT_EQ(records[0].message, message);
}

class ModuleLibTest : public ::testing::Test {
 protected:
  // Wires every export into the fake, so each test starts with a complete library and erases or
  // fails exports after this.
  void SetUp() override {
    TestLog().Clear();
    g_calls.clear();
    g_results.clear();
    g_api = api_.get();
    for (const test::LibraryExport& entry : kModuleExports) api_->exports[entry.name] = entry.address;
    config_.name = L"Mod";
    config_.binary_file = L"Mod.dll";
  }
  // Cleared so that nothing reads the fake API through g_api once the fixture is gone.
  void TearDown() override { g_api = nullptr; }

  std::unique_ptr<ModuleLib> MakeLib() {
    // Each library gets its own loader over the shared fake API, with kFolder as the folder its
    // binary is loaded from.
    return std::make_unique<ModuleLib>(std::make_shared<Vorlund::DllLoader>(api_), config_, kFolder);
  }

  // A library taken to the given state with its own token, which it gives back.
  std::unique_ptr<ModuleLib> MakeLibInState(Vorlund::ModuleState state) {
    auto lib = MakeLib();
    Token token = lib->lock();
    // These comparisons rely on the states being declared in life-cycle order, each step building
    // on the one before.
    if (state >= Vorlund::MODULE_STATE_IMPORTED) {
      EXPECT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
    }
    if (state >= Vorlund::MODULE_STATE_INITIALIZED) {
      EXPECT_EQ(lib->initialize(token, paths_, {}, &kTable, &kUnload), MODULE_STATUS_SUCCESS);
    }
    if (state >= Vorlund::MODULE_STATE_STARTED) {
      EXPECT_EQ(lib->start(token), MODULE_STATUS_SUCCESS);
    }
    if (state >= Vorlund::MODULE_STATE_STOPPED) {
      EXPECT_EQ(lib->stop(token), MODULE_STATUS_SUCCESS);
    }
    if (state >= Vorlund::MODULE_STATE_UNINITIALIZED) {
      EXPECT_EQ(lib->uninitialize(token), MODULE_STATUS_SUCCESS);
    }
    // Returned unlocked so the test can take its own token.
    lib->unlock(token);
    return lib;
  }

  Vorlund::ModuleState StateOf(ModuleLib& lib) {
    Token token = lib.lock();
    const Vorlund::ModuleState state = lib.getState(token);
    lib.unlock(token);
    return state;
  }

  std::shared_ptr<FakeDllAPI> api_ = std::make_shared<FakeDllAPI>();
  std::shared_ptr<FakePathSearch> paths_ = std::make_shared<FakePathSearch>();
  Vorlund::ModuleConfig config_;
};

class ModuleLibMissingExportTest : public ModuleLibTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ModuleLibMissingExportTest, StopsAtTheFirstMissingExport) {
  // Removes the export at the parameter's position; import must stop there without calling any
  // export.
  api_->exports.erase(kModuleExports[GetParam()].name);
  {
    auto lib = MakeLib();
    Token token = lib->lock();
    EXPECT_EQ(lib->import(token), MODULE_STATUS_NOT_FOUND);
    test::ExpectStoppedAtMissingExport(*api_, kModuleExports, GetParam(), L"ModuleLib");
    // The import's own failure record names the full path; together with the missing-export record
    // that makes two ModuleLib records.
    const auto importRecords = RecordsAt(L"ModuleLib", 91);
    ASSERT_EQ(importRecords.size(), 1u);
    EXPECT_EQ(importRecords[0].level, 2u);
    EXPECT_NE(importRecords[0].message.find(kPath), std::wstring::npos);
    EXPECT_EQ(test::RecordsOf(L"ModuleLib").size(), 2u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_NONE);
    EXPECT_FALSE(lib->isLoaded(token));
    lib->unlock(token);
  }
  // The load kept through the failed import is freed once, when the library goes.
  EXPECT_EQ(api_->frees.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachPosition, ModuleLibMissingExportTest, ::testing::Range<std::size_t>(0, 7));

TEST_F(ModuleLibTest, FileThatDoesNotLoadIsUnsuccessful) {
  // Loading fails, so import reports UNSUCCESSFUL after one attempt at the full path and stays in
  // NONE.
  api_->loadSucceeds = false;
  auto lib = MakeLib();
  Token token = lib->lock();
  EXPECT_EQ(lib->import(token), MODULE_STATUS_UNSUCCESSFUL);
  ASSERT_EQ(api_->loads.size(), 1u);
  EXPECT_EQ(api_->loads[0], kPath);
  ExpectOneRecord(84, 2, L"Vorlund::ModuleLib::import", L"Failed to load DLL C:\\mods\\Mod.dll");
  EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_NONE);
  lib->unlock(token);
}

TEST_F(ModuleLibTest, FailingNewModuleLeavesNoModuleObject) {
  // NewModule fails. import passes its status through unchanged, and the error record shows it as
  // a decimal number.
  g_results["NewModule"] = 0x80001010;
  {
    auto lib = MakeLib();
    Token token = lib->lock();
    EXPECT_EQ(lib->import(token), 0x80001010u);
    ExpectOneRecord(363, 4, L"Vorlund::ModuleLib::instantiate",
                    L"Failed to construct module. Error code 2147487760. Aborting.");
    const auto importRecords = RecordsAt(L"ModuleLib", 98);
    ASSERT_EQ(importRecords.size(), 1u);
    EXPECT_NE(importRecords[0].message.find(kPath), std::wstring::npos);
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_NONE);
    // There is no module object: getHandle is null, and later steps refuse with INVALID_STATE
    // without calling any export.
    EXPECT_EQ(lib->getHandle(token), nullptr);
    // Nothing to drive before a successful import.
    EXPECT_EQ(lib->start(token), MODULE_STATUS_INVALID_STATE);
    EXPECT_EQ(lib->initialize(token, paths_, {}, &kTable, &kUnload), MODULE_STATUS_INVALID_STATE);
    lib->unlock(token);
  }
  // DestroyModule is not called for an object that was never made, but the file is still freed
  // once.
  EXPECT_EQ(Entries(), std::vector<std::string>{"NewModule"});
  EXPECT_EQ(api_->frees.size(), 1u);
}

TEST_F(ModuleLibTest, DrivesTheModuleThroughItsLifeCycle) {
  {
    auto lib = MakeLib();
    Token token = lib->lock();
    EXPECT_FALSE(lib->isLoaded(token));
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_NONE);

    ASSERT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
    ModuleHandle* const handle = lib->getHandle(token);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_IMPORTED);
    EXPECT_TRUE(lib->isLoaded(token));

    // One parameter pair reaches the export, together with the bus table and the unload callback.
    ASSERT_EQ(lib->initialize(token, paths_, {{L"data_keys", L"os_type,is_trial"}}, &kTable, &kUnload),
              MODULE_STATUS_SUCCESS);
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_INITIALIZED);
    ASSERT_EQ(lib->start(token), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_STARTED);

    auto message = Vorlund::Message::create(L"Topic", L"Host", L"{}");
    ASSERT_TRUE(message);
    EXPECT_EQ(lib->directMessage(token, *message), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_STARTED);

    ASSERT_EQ(lib->stop(token), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_STOPPED);
    EXPECT_TRUE(lib->isLoaded(token));
    ASSERT_EQ(lib->uninitialize(token), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_UNINITIALIZED);
    // isLoaded with the token turns false after uninitialize, although the file stays loaded until
    // the library is destroyed.
    EXPECT_FALSE(lib->isLoaded(token));
    lib->unlock(token);
    // The token-free isLoaded agrees once the token has been given back.
    EXPECT_FALSE(lib->isLoaded());
    // A successful life cycle logs nothing.
    EXPECT_TRUE(TestLog().Records().empty());

    // NewModule, InitializeModule, StartModule, DirectMessage, StopModule and UninitializeModule:
    // six calls, all on the same handle.
    ASSERT_EQ(g_calls.size(), 6u);
    for (const ModuleCall& call : g_calls) EXPECT_EQ(call.handle, handle) << call.entry;

    const ModuleCall& initialize = g_calls[1];
    EXPECT_EQ(initialize.name, L"Mod");
    // No config_file is set, so the export gets an empty path.
    EXPECT_EQ(initialize.config, L"");
    EXPECT_EQ(initialize.count, 1u);
    ASSERT_EQ(initialize.parameters.size(), 1u);
    EXPECT_EQ(initialize.parameters[0].first, L"data_keys");
    EXPECT_EQ(initialize.parameters[0].second, L"os_type,is_trial");
    // The bus values in the export's order, which is not the table's.
    const std::vector<const void*> expectedBus = {kBus,
                                                  reinterpret_cast<const void*>(&Publish),
                                                  reinterpret_cast<const void*>(&Request),
                                                  reinterpret_cast<const void*>(&InvalidateReplyCallback),
                                                  reinterpret_cast<const void*>(&Subscribe),
                                                  reinterpret_cast<const void*>(&SubscribeFilter),
                                                  reinterpret_cast<const void*>(&Unsubscribe)};
    EXPECT_EQ(initialize.bus, expectedBus);
    EXPECT_EQ(initialize.unloadContext, &g_unloadContext);
    EXPECT_EQ(initialize.unloadFunction, &Unload);

    const ModuleCall& direct = g_calls[3];
    // The message's own header pointer is passed through, not a copy of it.
    EXPECT_EQ(direct.header, message->header.get());
    EXPECT_EQ(direct.name, L"Topic");
    EXPECT_EQ(direct.sender, L"Host");
    EXPECT_EQ(direct.payload, L"{}");
    // Cleared so that only the calls made by destruction remain after the scope ends.
    g_calls.clear();
  }
  // The module object goes before the file is freed.
  ASSERT_EQ(Entries(), std::vector<std::string>{"DestroyModule"});
  EXPECT_EQ(g_calls[0].freesSoFar, 0u);
  ASSERT_EQ(api_->frees.size(), 1u);
  // The single free is of the handle the fake's load returned.
  EXPECT_EQ(api_->frees[0], api_->handle);
}

TEST_F(ModuleLibTest, InitializeHandsOverEveryParameterAsParallelArrays) {
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_IMPORTED);
  // Includes an empty value; the map comparison checks that every pair arrived, whatever their
  // order.
  const ModuleParameters parameters = {{L"a", L"1"}, {L"b", L""}, {L"c", L"three"}};
  Token token = lib->lock();
  ASSERT_EQ(lib->initialize(token, paths_, parameters, &kTable, &kUnload), MODULE_STATUS_SUCCESS);
  lib->unlock(token);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].count, 3u);
  ModuleParameters received(g_calls[1].parameters.begin(), g_calls[1].parameters.end());
  EXPECT_EQ(received, parameters);
}

TEST_F(ModuleLibTest, InitializeRefusesAMissingBusTableOrUnloadCallback) {
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_IMPORTED);
  Token token = lib->lock();
  // A null bus table or a null unload callback is refused before InitializeModule is called, and
  // the state stays IMPORTED.
  EXPECT_EQ(lib->initialize(token, paths_, {}, nullptr, &kUnload), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(lib->initialize(token, paths_, {}, &kTable, nullptr), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_IMPORTED);
  lib->unlock(token);
  EXPECT_EQ(Entries(), std::vector<std::string>{"NewModule"});
  // Each refusal leaves one record at the same logging position as a failed InitializeModule call,
  // so two in all.
  EXPECT_EQ(RecordsAt(L"ModuleLib", 134).size(), 2u);
}

TEST_F(ModuleLibTest, ConfigurationFileIsLookedUpBeforeInitializing) {
  config_.config_file = L"mod.xml";
  paths_->folders = {L"C:\\one", L"C:\\two"};
  // The file exists only in the second folder. The search walks the folders and hands the export
  // the full path it found.
  paths_->files = {L"C:\\two\\mod.xml"};
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_IMPORTED);
  Token token = lib->lock();
  ASSERT_EQ(lib->initialize(token, paths_, {}, &kTable, &kUnload), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].config, L"C:\\two\\mod.xml");
  EXPECT_EQ(g_calls[1].count, 0u);
  lib->unlock(token);
}

TEST_F(ModuleLibTest, MissingConfigurationFileIsNotFoundAndTheExportIsNotCalled) {
  config_.config_file = L"mod.xml";
  // With config_path set, the file in the search folders is not found. initialize returns
  // NOT_FOUND without calling the export.
  config_.config_path = L"C:\\cfg";
  paths_->folders = {L"C:\\two"};
  paths_->files = {L"C:\\two\\mod.xml"};
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_IMPORTED);
  Token token = lib->lock();
  EXPECT_EQ(lib->initialize(token, paths_, {}, &kTable, &kUnload), MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_IMPORTED);
  lib->unlock(token);
  EXPECT_EQ(Entries(), std::vector<std::string>{"NewModule"});
  ExpectOneRecord(124, 4, L"Vorlund::ModuleLib::initialize", L"Failed to get config file. Error code: 2147483658.");
}

struct FailingExport {
  const char* entry;
  Vorlund::ModuleState from;
  std::uint32_t line;
  const wchar_t* function;
  const wchar_t* message;
};

class ModuleLibFailingExportTest : public ModuleLibTest, public ::testing::WithParamInterface<FailingExport> {};

TEST_P(ModuleLibFailingExportTest, ReturnsTheStatusAndKeepsTheState) {
  const FailingExport& failing = GetParam();
  auto lib = MakeLibInState(failing.from);
  // Set after the library has reached its state, so only the export under test fails.
  g_results[failing.entry] = 0x80001020;
  // Cleared so that the single record counted below is the failure's own.
  TestLog().Clear();
  Token token = lib->lock();
  ModuleStatus status = MODULE_STATUS_SUCCESS;
  const std::string entry = failing.entry;
  if (entry == "InitializeModule") status = lib->initialize(token, paths_, {}, &kTable, &kUnload);
  if (entry == "StartModule") status = lib->start(token);
  if (entry == "StopModule") status = lib->stop(token);
  if (entry == "UninitializeModule") status = lib->uninitialize(token);
  if (entry == "DirectMessage") status = lib->directMessage(token, *Vorlund::Message::create(L"n", L"s", L"p"));
  EXPECT_EQ(status, 0x80001020u);
  EXPECT_EQ(lib->getState(token), failing.from);
  lib->unlock(token);
  EXPECT_EQ(TestLog().Records().size(), 1u);
  ExpectOneRecord(failing.line, 2, failing.function, failing.message);
}

// The direct-message record names the status, and a status it does not recognize appears as
// MODULE_STATUS_UNKNOWN with its decimal value.
INSTANTIATE_TEST_SUITE_P(
    Exports, ModuleLibFailingExportTest,
    ::testing::Values(
        FailingExport{"InitializeModule", Vorlund::MODULE_STATE_IMPORTED, 134, L"Vorlund::ModuleLib::initialize",
                      L"Failed to initialize module. Module Name: Mod. Error code: 2147487776."},
        FailingExport{"StartModule", Vorlund::MODULE_STATE_INITIALIZED, 156, L"Vorlund::ModuleLib::start",
                      L"Failed to start module. Module Name: Mod. Error code: 2147487776."},
        FailingExport{"StopModule", Vorlund::MODULE_STATE_STARTED, 178, L"Vorlund::ModuleLib::stop",
                      L"Failed to stop module. Module Name: Mod. Error code: 2147487776."},
        FailingExport{"UninitializeModule", Vorlund::MODULE_STATE_STOPPED, 200, L"Vorlund::ModuleLib::uninitialize",
                      L"Failed to uninitialize module. Module Name: Mod. Error code: 2147487776."},
        FailingExport{"DirectMessage", Vorlund::MODULE_STATE_STARTED, 222, L"Vorlund::ModuleLib::directMessage",
                      L"Failed to send direct message to module. Module Name: Mod. Module Status: "
                      L"MODULE_STATUS_UNKNOWN(2147487776)."}),
    [](const ::testing::TestParamInfo<FailingExport>& info) { return std::string(info.param.entry); });

// The ways of holding a token that is not this library's.
enum class BadToken { kForeign, kNonOwning, kReleased };

struct GuardedOperation {
  const char* name;
  std::uint32_t line;
  const wchar_t* function;
  const wchar_t* message;
};

// Each guarded operation with the position, function and message it logs when refused; the
// bad-token test indexes into this table.
const GuardedOperation kGuardedOperations[] = {
    {"import", 77, L"Vorlund::ModuleLib::import", L"Tried to import without a valid token"},
    {"initialize", 114, L"Vorlund::ModuleLib::initialize", L"Tried to initialize without a valid token"},
    {"start", 148, L"Vorlund::ModuleLib::start", L"Tried to start() without a valid token"},
    {"stop", 170, L"Vorlund::ModuleLib::stop", L"Tried to stop without a valid token"},
    {"uninitialize", 192, L"Vorlund::ModuleLib::uninitialize", L"Tried to uninitialize without a valid token"},
    {"directMessage", 214, L"Vorlund::ModuleLib::directMessage",
     L"Tried to send a directMessage without a valid token"},
};

// A library in state started and a bad token for it.
class BadTokenFixture : public ModuleLibTest {
 protected:
  // kForeign takes a token from a second library; kNonOwning keeps the default-constructed token.
  // kReleased takes lib_'s own token and gives it back, leaving a token that no longer owns the
  // lock.
  void Prepare(BadToken kind) {
    lib_ = MakeLibInState(Vorlund::MODULE_STATE_STARTED);
    other_ = MakeLib();
    switch (kind) {
      case BadToken::kForeign:
        token_ = other_->lock();
        break;
      case BadToken::kNonOwning:
        break;
      case BadToken::kReleased:
        token_ = lib_->lock();
        lib_->unlock(token_);
        break;
    }
    // Clears the calls and records made while reaching STARTED, so only the refused operation's
    // effects count.
    g_calls.clear();
    TestLog().Clear();
  }
  void TearDown() override {
    // Gives other_'s lock back in the foreign case before the fixture's libraries are torn down.
    if (other_) other_->unlock(token_);
    ModuleLibTest::TearDown();
  }

  std::unique_ptr<ModuleLib> lib_;
  std::unique_ptr<ModuleLib> other_;
  Token token_;
};

class ModuleLibBadTokenTest : public BadTokenFixture,
                              public ::testing::WithParamInterface<std::tuple<BadToken, std::size_t>> {};

TEST_P(ModuleLibBadTokenTest, IsRefusedWithOneRecordAndNothingElse) {
  Prepare(std::get<0>(GetParam()));
  const GuardedOperation& operation = kGuardedOperations[std::get<1>(GetParam())];
  const std::string name = operation.name;
  ModuleStatus status = MODULE_STATUS_SUCCESS;
  if (name == "import") status = lib_->import(token_);
  if (name == "initialize") status = lib_->initialize(token_, paths_, {}, &kTable, &kUnload);
  if (name == "start") status = lib_->start(token_);
  if (name == "stop") status = lib_->stop(token_);
  if (name == "uninitialize") status = lib_->uninitialize(token_);
  if (name == "directMessage") status = lib_->directMessage(token_, *Vorlund::Message::create(L"n", L"s", L"p"));
  // Every bad token is refused the same way: INVALID_STATE, no export called, nothing freed, one
  // record, and the state unchanged.
  EXPECT_EQ(status, MODULE_STATUS_INVALID_STATE);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(api_->frees.empty());
  ASSERT_EQ(TestLog().Records().size(), 1u);
  ExpectOneRecord(operation.line, 2, operation.function, operation.message);
  EXPECT_EQ(StateOf(*lib_), Vorlund::MODULE_STATE_STARTED);
}

// Three kinds of token times six operations makes eighteen cases.
INSTANTIATE_TEST_SUITE_P(Tokens, ModuleLibBadTokenTest,
                         ::testing::Combine(::testing::Values(BadToken::kForeign, BadToken::kNonOwning,
                                                              BadToken::kReleased),
                                            ::testing::Range<std::size_t>(0, 6)));

class ModuleLibBadTokenQueryTest : public BadTokenFixture, public ::testing::WithParamInterface<BadToken> {};

TEST_P(ModuleLibBadTokenQueryTest, QueriesAnswerForAnOutsider) {
  Prepare(GetParam());
  // validateToken and isLoaded answer without logging, while getState and getHandle each log a
  // refusal.
  EXPECT_EQ(lib_->validateToken(token_), MODULE_STATUS_INVALID_STATE);
  EXPECT_FALSE(lib_->isLoaded(token_));
  EXPECT_TRUE(TestLog().Records().empty());

  // getState answers with all bits set instead of a state.
  EXPECT_EQ(static_cast<std::uint32_t>(lib_->getState(token_)), 0xFFFFFFFFu);
  ExpectOneRecord(248, 2, L"Vorlund::ModuleLib::getState", L"Tried to get state without a valid token");

  Token own = lib_->lock();
  ModuleHandle* const handle = lib_->getHandle(own);
  lib_->unlock(own);
  ASSERT_NE(handle, nullptr);
  // getHandle still gives the real handle to an outsider and only logs the refusal.
  EXPECT_EQ(lib_->getHandle(token_), handle);
  ExpectOneRecord(237, 2, L"Vorlund::ModuleLib::getHandle", L"Tried to getHandle without a valid token");
}

INSTANTIATE_TEST_SUITE_P(Tokens, ModuleLibBadTokenQueryTest,
                         ::testing::Values(BadToken::kForeign, BadToken::kNonOwning, BadToken::kReleased));

TEST_F(ModuleLibTest, UnlockIgnoresATokenOfAnotherLibrary) {
  auto lib = MakeLib();
  auto other = MakeLib();
  Token foreign = other->lock();
  // Unlocking with another library's token does nothing, so the token still holds the other
  // library.
  lib->unlock(foreign);
  EXPECT_TRUE(foreign.owns_lock());
  other->unlock(foreign);
  EXPECT_FALSE(foreign.owns_lock());
}

TEST_F(ModuleLibTest, FailuresWhileEndingAreOnlyLogged) {
  g_results["DestroyModule"] = 0x80001030;
  api_->freeSucceeds = false;
  // Destroying a started library in which DestroyModule and the free both fail: each failure is
  // logged and the destructor carries on.
  MakeLibInState(Vorlund::MODULE_STATE_STARTED).reset();
  ExpectOneRecord(382, 2, L"Vorlund::ModuleLib::destroy::<lambda_1>::operator ()",
                  L"Failed to destroy module. Error code 2147487792.");
  const auto freeRecords = RecordsAt(L"ModuleLib", 390);
  ASSERT_EQ(freeRecords.size(), 1u);
  EXPECT_EQ(freeRecords[0].level, 4u);
  EXPECT_EQ(freeRecords[0].function, L"Vorlund::ModuleLib::destroy::<lambda_1>::operator ()");
  EXPECT_NE(freeRecords[0].message.find(kPath), std::wstring::npos);
  // Destruction calls neither StopModule nor UninitializeModule.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"NewModule", "InitializeModule", "StartModule", "DestroyModule"}));
  // The failed free is still tried only once.
  EXPECT_EQ(api_->frees.size(), 1u);
}

TEST_F(ModuleLibTest, ImportingAgainReleasesTheEarlierModuleAndReusesTheLoad) {
  {
    auto lib = MakeLibInState(Vorlund::MODULE_STATE_UNINITIALIZED);
    // The handle of the module made before the uninitialize.
    const ModuleHandle* const first = g_calls.front().handle;
    g_calls.clear();
    Token token = lib->lock();
    ASSERT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_IMPORTED);
    EXPECT_TRUE(lib->isLoaded(token));
    // A second import destroys the earlier module before making a new one, and the file load is
    // kept.
    ASSERT_EQ(Entries(), (std::vector<std::string>{"DestroyModule", "NewModule"}));
    EXPECT_EQ(g_calls[0].handle, first);
    EXPECT_NE(g_calls[1].handle, first);
    EXPECT_EQ(lib->getHandle(token), g_calls[1].handle);
    lib->unlock(token);
    EXPECT_EQ(api_->loads.size(), 1u);
    EXPECT_TRUE(api_->frees.empty());
    // Drops the recorded DestroyModule so that the end of the scope can be checked on the new
    // handle alone.
    g_calls.erase(g_calls.begin());
  }
  ASSERT_EQ(Entries(), (std::vector<std::string>{"NewModule", "DestroyModule"}));
  // Destruction destroys the second module, and the one load is freed once.
  EXPECT_EQ(g_calls[1].handle, g_calls[0].handle);
  EXPECT_EQ(api_->frees.size(), 1u);
}

TEST_F(ModuleLibTest, UnloadDestroysTheModuleAndFreesTheFileSoThatAnImportStartsAfresh) {
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_UNINITIALIZED);
  g_calls.clear();
  Token token = lib->lock();
  // unload destroys the module, frees the file and returns to NONE, so the next import loads the
  // file again.
  ASSERT_EQ(lib->unload(token), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"DestroyModule"}));
  EXPECT_EQ(api_->frees.size(), 1u);
  EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_NONE);
  EXPECT_EQ(lib->getHandle(token), nullptr);
  ASSERT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(api_->loads.size(), 2u);
  lib->unlock(token);

  Token other;
  // A default-constructed token is refused and logged, and the state stays IMPORTED.
  EXPECT_EQ(lib->unload(other), MODULE_STATUS_INVALID_STATE);
  ExpectOneRecord(405, 2, L"Vorlund::ModuleLib::unload", L"Tried to unload without a valid token");
  EXPECT_EQ(StateOf(*lib), Vorlund::MODULE_STATE_IMPORTED);
}

TEST_F(ModuleLibTest, UnloadKeepingFileDestroysTheModuleNowAndHandsTheLoadOver) {
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_STARTED);
  g_calls.clear();
  Token other;
  EXPECT_FALSE(lib->unloadKeepingFile(other));
  ExpectOneRecord(416, 2, L"Vorlund::ModuleLib::unloadKeepingFile", L"Tried to unload without a valid token");
  EXPECT_EQ(StateOf(*lib), Vorlund::MODULE_STATE_STARTED);
  EXPECT_TRUE(g_calls.empty());

  Token token = lib->lock();
  // Destroys the module now but hands the file load over instead of freeing it. The returned
  // reference tests false when there is nothing to hand over.
  Vorlund::LibraryReference file = lib->unloadKeepingFile(token);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"DestroyModule"}));
  EXPECT_TRUE(api_->frees.empty());
  EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_NONE);
  EXPECT_EQ(lib->getHandle(token), nullptr);
  ASSERT_TRUE(file);
  EXPECT_EQ(file.module(), api_->handle);
  EXPECT_FALSE(lib->unloadKeepingFile(token));  // given away already
  lib->unlock(token);

  // The load may be given back before the library object goes: nothing of the module runs after that.
  file.reset();
  // Resetting the reference frees the file once. Destroying the library afterwards neither calls
  // DestroyModule again nor frees the file again.
  EXPECT_EQ(api_->frees, (std::vector<HMODULE>{api_->handle}));
  lib.reset();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"DestroyModule"}));
  EXPECT_EQ(api_->frees.size(), 1u);
}

TEST_F(ModuleLibTest, ImportAfterAFailedImportKeepsOneLoad) {
  // The first import fails on the missing export but keeps the load; the second import finds every
  // export and reuses that load.
  api_->exports.erase("DirectMessage");
  {
    auto lib = MakeLib();
    Token token = lib->lock();
    EXPECT_EQ(lib->import(token), MODULE_STATUS_NOT_FOUND);
    api_->exports["DirectMessage"] = reinterpret_cast<void*>(&DirectMessage);
    EXPECT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
    lib->unlock(token);
  }
  // One load, one free and one module object in all.
  EXPECT_EQ(api_->loads.size(), 1u);
  EXPECT_EQ(api_->frees.size(), 1u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"NewModule", "DestroyModule"}));
}

struct OnDemandCase {
  std::vector<bool> triggers;
  bool onDemand;
};

class ModuleLibOnDemandTest : public ModuleLibTest, public ::testing::WithParamInterface<OnDemandCase> {};

// isOnDemand is true when at least one subscription has trigger_load set; making the library loads
// nothing.
TEST_P(ModuleLibOnDemandTest, IsOnDemandWhenAnySubscriptionTriggersLoading) {
  for (bool trigger : GetParam().triggers) {
    Vorlund::SubscriptionConfig subscription;
    subscription.name = L"Topic";
    subscription.trigger_load = trigger;
    config_.subscriptions.push_back(subscription);
  }
  auto lib = MakeLib();
  EXPECT_EQ(lib->isOnDemand(), GetParam().onDemand);
  EXPECT_EQ(lib->getName(), L"Mod");
  EXPECT_EQ(lib->getConfig().subscriptions.size(), GetParam().triggers.size());
  EXPECT_TRUE(api_->loads.empty());
}

// No subscriptions, or only false triggers, is not on demand; a single true trigger among others
// is.
INSTANTIATE_TEST_SUITE_P(Subscriptions, ModuleLibOnDemandTest,
                         ::testing::Values(OnDemandCase{{}, false}, OnDemandCase{{false, false}, false},
                                           OnDemandCase{{false, true}, true}, OnDemandCase{{true}, true}));

TEST_F(ModuleLibTest, IsLoadedWithoutATokenIsFalseWhileAnotherThreadHoldsIt) {
  test::Watchdog watchdog;
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_STARTED);
  // The token-free isLoaded is true here, and becomes false while another thread holds the token
  // instead of waiting for it.
  EXPECT_TRUE(lib->isLoaded());

  // holding makes sure the check runs after the other thread has the token, and release keeps the
  // token held until then.
  test::Latch holding;
  test::Latch release;
  std::thread holder([&] {
    Token token = lib->lock();
    holding.CountDown();
    release.Wait();
    lib->unlock(token);
  });
  holding.Wait();
  EXPECT_FALSE(lib->isLoaded());
  release.CountDown();
  holder.join();
  EXPECT_TRUE(lib->isLoaded());
}

TEST_F(ModuleLibTest, TokenGivenUpByAnExceptionEndsTheBusyTime) {
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_INITIALIZED);
  try {
    // The token's destructor runs as the exception unwinds and gives the library back without
    // unlock being called.
    Token token = lib->lock();
    EXPECT_FALSE(lib->isLoaded());
    throw std::runtime_error("module manager operation failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lib->isLoaded());
  // The library can be taken again.
  Token token = lib->lock();
  EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_INITIALIZED);
  lib->unlock(token);
}

// Two threads hand the token back and forth as fast as they can: each holder must be alone and must see the
// library busy, also when the other thread has only just given the token up.
TEST_F(ModuleLibTest, BusyFlagFollowsTheHolderUnderContention) {
  test::Watchdog watchdog;
  auto lib = MakeLibInState(Vorlund::MODULE_STATE_STARTED);
  constexpr int kRounds = 100000;
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> freeWhileHeld{0};

  auto worker = [&] {
    for (int i = 0; i < kRounds; ++i) {
      Token token = lib->lock();
      // holders counts the threads inside; a nonzero value before the increment means two threads
      // held the token at once.
      if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
      // Read without a token while holding one, so it must be false on every round.
      if (lib->isLoaded()) freeWhileHeld.fetch_add(1);
      holders.fetch_sub(1);
      lib->unlock(token);
    }
  };
  std::thread first(worker);
  std::thread second(worker);
  first.join();
  second.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(freeWhileHeld.load(), 0);
  // Once both threads are done, the library is free again.
  EXPECT_TRUE(lib->isLoaded());
}

}  // namespace
