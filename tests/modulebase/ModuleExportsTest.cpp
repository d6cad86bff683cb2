// The nine exports, called by this test program as the host calls them, over recording bus entry points.
#include "framework/quorlink/QuorlinkShim.h"
#include "support/etwlogging/LogMessage.h"
#include "tests/harness/AllocationFailure.h"
#include "tests/modulebase/ModuleHost.h"
#include "tests/modulebase/RecordingModuleFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test::BusCall;
using test::RecordingHost;
using test::RecordingModule;
using Vorlund::Message;

// Source name that every export record is expected to carry.
const std::wstring kSource = L"ModuleExports";

class ModuleExportsTest : public ::testing::Test {
 protected:
  // The host and the log are shared singletons and the live-module counter is static, so all three
  // are reset before every test.
  void SetUp() override {
    RecordingHost::Instance().Reset();
    test::TestLog().Clear();
    RecordingModule::live = 0;
  }
  // Restores the default factory, so a factory set by one test cannot carry over into the next.
  void TearDown() override { test::SetModuleFactory(nullptr); }
};

// --- Bad handles ------------------------------------------------------------------------------------------------

struct HandleExport {
  const wchar_t* name;
  std::uint32_t line;
  // Adapter with a single signature, so exports that take more than a handle can share one table.
  ModuleStatus (*call)(ModuleHandle* handle);
};

// Initialises with the name Module and an empty path, so the handle is the only thing that can be
// wrong.
ModuleStatus CallInitialize(ModuleHandle* handle) { return test::InitializeWith(handle, L"Module", L""); }
ModuleStatus CallDirectMessage(ModuleHandle* handle) {
  // A zeroed but present header plus real strings, so the handle is the only bad argument.
  const MessageHeader header = {};
  return DirectMessage(handle, &header, L"Name", L"Sender", L"Payload");
}

// Each handle-taking export, paired with the place where its refusal is expected to be logged.
const HandleExport kHandleExports[] = {
    {L"InitializeModule", 82, &CallInitialize},  {L"StartModule", 125, &StartModule},
    {L"StopModule", 139, &StopModule},           {L"UninitializeModule", 153, &UninitializeModule},
    {L"DirectMessage", 168, &CallDirectMessage},
};

class BadHandleTest : public ModuleExportsTest, public ::testing::WithParamInterface<HandleExport> {};

TEST_P(BadHandleTest, NullHandleIsAnInvalidParameterWithOneRecord) {
  EXPECT_EQ(GetParam().call(nullptr), MODULE_STATUS_INVALID_PARAMETER);
  test::ExpectOneRecord(kSource, GetParam().name, GetParam().line, L"Invalid handle.");
  EXPECT_TRUE(RecordingHost::Instance().Calls().empty());
}

TEST_P(BadHandleTest, HolderWithoutAModuleIsAnInvalidParameterWithOneRecord) {
  int deleterCalls = 0;
  // A stack holder whose module pointer is null and whose deleter counts its calls; a count of
  // zero shows the export never tried to delete the missing module.
  ModuleHandle empty{[&deleterCalls](Vorlund::Module*) { ++deleterCalls; }, nullptr};
  EXPECT_EQ(GetParam().call(&empty), MODULE_STATUS_INVALID_PARAMETER);
  test::ExpectOneRecord(kSource, GetParam().name, GetParam().line, L"Invalid handle.");
  EXPECT_EQ(deleterCalls, 0);
  EXPECT_TRUE(RecordingHost::Instance().Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Exports, BadHandleTest, ::testing::ValuesIn(kHandleExports),
                         [](const ::testing::TestParamInfo<HandleExport>& info) {
                           // Test names must be narrow strings, and the export names are plain
                           // ASCII, so narrowing each character keeps them intact.
                           const std::wstring name = info.param.name;
                           return std::string(name.begin(), name.end());
                         });

TEST_F(ModuleExportsTest, NewModuleRefusesANullOutPointer) {
  bool made = false;
  // made shows whether the factory ran; a null out pointer must be refused before any module is
  // built.
  test::SetModuleFactory([&made]() -> Vorlund::Module* {
    made = true;
    return new RecordingModule();
  });
  EXPECT_EQ(NewModule(nullptr), MODULE_STATUS_INVALID_PARAMETER);
  test::ExpectOneRecord(kSource, L"NewModule", 37, L"Invalid handle address.");
  EXPECT_FALSE(made);
}

TEST_F(ModuleExportsTest, DestroyModuleRefusesANullHandle) {
  EXPECT_EQ(DestroyModule(nullptr), MODULE_STATUS_INVALID_PARAMETER);
  test::ExpectOneRecord(kSource, L"DestroyModule", 61, L"Invalid handle.");
}

// A heap holder with no module: DestroyModule frees the holder itself, returns success with no
// record and never calls the deleter for the missing module.
TEST_F(ModuleExportsTest, DestroyModuleFreesAHolderWithoutAModule) {
  int deleterCalls = 0;
  auto* empty = new ModuleHandle{[&deleterCalls](Vorlund::Module*) { ++deleterCalls; }, nullptr};
  EXPECT_EQ(DestroyModule(empty), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(deleterCalls, 0);
  EXPECT_TRUE(test::TestLog().Records().empty());
}

// --- Module objects and their holder ------------------------------------------------------------------------------

TEST_F(ModuleExportsTest, NewModuleHoldsTheLibrarysObjectUntilDestroyModule) {
  ModuleHandle* handle = test::NewRecordingModule();
  ASSERT_NE(handle, nullptr);
  // The holder points at the RecordingModule built by the factory, and the live counter counts it.
  EXPECT_NE(dynamic_cast<RecordingModule*>(handle->module), nullptr);
  EXPECT_EQ(RecordingModule::live, 1);

  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(RecordingModule::live, 0);
  EXPECT_TRUE(test::TestLog().Records().empty());
}

TEST_F(ModuleExportsTest, AnObjectThatCannotBeAllocatedIsUnsuccessfulWithoutARecord) {
  test::SetModuleFactory(nullptr);
  // A non-null sentinel, so the check below shows the out pointer is not written at all, not even
  // with null.
  ModuleHandle* const untouched = reinterpret_cast<ModuleHandle*>(0x1);
  ModuleHandle* handle = untouched;
  EXPECT_EQ(NewModule(&handle), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(handle, untouched);
  EXPECT_TRUE(test::TestLog().Records().empty());
}

TEST_F(ModuleExportsTest, AConstructorThatThrowsEndsInTheGuard) {
  // A throwing constructor is caught at the export boundary and reported as an unknown exception,
  // while the out pointer keeps its null.
  test::SetModuleFactory([]() -> Vorlund::Module* { throw std::runtime_error("constructor"); });
  ModuleHandle* handle = nullptr;
  EXPECT_EQ(NewModule(&handle), MODULE_STATUS_UNKNOWN_EXCEPTION);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(ModuleExportsTest, AHolderThatCannotBeAllocatedFreesTheModuleObject) {
  test::SetModuleFactory([]() -> Vorlund::Module* {
    auto* module = new RecordingModule();
    test::FailAllocationAfter(0);  // the holder's
    return module;
  });
  ModuleHandle* handle = nullptr;
  EXPECT_EQ(NewModule(&handle), MODULE_STATUS_UNKNOWN_EXCEPTION);
  // Turned off right after the export, so the expectations below can allocate normally.
  test::StopFailingAllocations();
  EXPECT_EQ(handle, nullptr);
  // The module object built before the holder's allocation failed was destroyed, not leaked.
  EXPECT_EQ(RecordingModule::live, 0);
}

// Each allocation that an export makes fails in turn, as running out of memory would make it fail: every time the
// export ends in the guard and nothing is left behind; once nothing fails, it succeeds.
template <typename Attempt>
void FailEachAllocationInTurn(Attempt attempt) {
  // successes is how many allocations may succeed before one fails, and returning true reports
  // that the export got through.
  test::FailEachAllocationInTurn([&attempt](std::size_t successes) {
    const ModuleStatus status = attempt(successes);
    if (status == MODULE_STATUS_SUCCESS) return true;
    // Streaming the count names the allocation whose failure produced the wrong status.
    EXPECT_EQ(status, MODULE_STATUS_UNKNOWN_EXCEPTION) << "allocation " << successes;
    return false;
  });
}

TEST_F(ModuleExportsTest, NewModuleOutOfMemoryEndsInTheGuardWithoutALeak) {
  test::SetModuleFactory([]() -> Vorlund::Module* { return new RecordingModule(); });
  ModuleHandle* handle = nullptr;
  FailEachAllocationInTurn([&handle](std::size_t successes) {
    ModuleStatus status;
    {
      // The failure is scoped to the export call alone, so the checks after the block allocate
      // normally.
      test::ScopedAllocationFailure failure(successes);
      status = NewModule(&handle);
    }
    // handle is shared across attempts, so every failed attempt must leave it null; the final
    // successful attempt then leaves the only module to destroy.
    if (status != MODULE_STATUS_SUCCESS) {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(RecordingModule::live, 0);
    }
    return status;
  });
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(RecordingModule::live, 0);
}

TEST_F(ModuleExportsTest, InitializeModuleOutOfMemoryEndsInTheGuard) {
  // Long parameter values, plus a long module name below, so copying them into the module
  // allocates and each of those copies can be made to fail.
  const wchar_t* names[] = {L"data_keys", L"harvelt_target"};
  const wchar_t* values[] = {L"accnt_id;lang_id;aff_id;client_id", L"for_saving_to_registry"};
  FailEachAllocationInTurn([&](std::size_t successes) {
    // A fresh module for each attempt, destroyed within that attempt, so no attempt sees what an
    // earlier one stored.
    ModuleHandle* handle = test::NewRecordingModule();
    ModuleStatus status;
    {
      test::ScopedAllocationFailure failure(successes);
      status = test::InitializeWith(handle, L"A module with a long name", L"", 2, names, values);
    }
    if (status != MODULE_STATUS_SUCCESS) {
      // A failure while copying the host's arguments must stop before the module's own initialize
      // runs.
      EXPECT_EQ(test::RecordingModuleOf(handle).initializeCalls, 0);
    }
    // Destruction must succeed whether or not initialisation did.
    EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
    return status;
  });
  EXPECT_EQ(RecordingModule::live, 0);
}

TEST_F(ModuleExportsTest, DirectMessageOutOfMemoryEndsInTheGuardWithoutDelivering) {
  int deliveries = 0;
  ModuleHandle* handle = test::NewRecordingModule([&](RecordingModule& module) {
    module.onInitialize = [&](RecordingModule& self) {
      return self.subscribe(L"Name", [&](std::shared_ptr<Message>) {
        ++deliveries;
        return MODULE_STATUS_SUCCESS;
      });
    };
  });
  // Initialised before the failure loop, so only DirectMessage's own allocations are made to fail.
  ASSERT_EQ(test::InitializeWith(handle, L"Relay", L""), MODULE_STATUS_SUCCESS);
  const MessageHeader header = {};
  FailEachAllocationInTurn([&](std::size_t successes) {
    ModuleStatus status;
    {
      test::ScopedAllocationFailure failure(successes);
      status = DirectMessage(handle, &header, L"Name", L"Sender", L"A payload longer than the buffer");
    }
    // deliveries is never reset. The failing attempts come first and must leave it at 0, then the
    // single successful attempt raises it to 1, so any delivery before a failure would show.
    EXPECT_EQ(deliveries, status == MODULE_STATUS_SUCCESS ? 1 : 0);
    return status;
  });
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

// --- Initialisation -------------------------------------------------------------------------------------------------

TEST_F(ModuleExportsTest, EveryBusEntryPointReachesTheModuleUnderItsOwnRole) {
  // The initialize hook drives every forwarding method once and returns unload's status, which
  // must be success for the export to succeed.
  ModuleHandle* handle = test::NewRecordingModule([](RecordingModule& module) {
    module.onInitialize = [](RecordingModule& self) {
      std::shared_ptr<Vorlund::Reply> reply;
      self.publish(Message::create(L"Published", L"", L""));
      self.request(Message::create(L"Requested", L"", L""), reply, 0);
      self.subscribe(L"ByName", L"names", [](std::shared_ptr<Message>) { return 0u; });
      self.subscribeFilter(L"By.*", L"filters", [](std::shared_ptr<Message>) { return 0u; });
      // Ends the subscription made under the alias names, so the host must see the same id that
      // Subscribe was given.
      self.unsubscribe(L"names");
      return self.unload();
    };
  });
  ASSERT_EQ(test::InitializeWith(handle, L"Gatherer", L""), MODULE_STATUS_SUCCESS);

  const std::vector<BusCall> calls = RecordingHost::Instance().Calls();
  // The exact order of host bus calls during initialisation; unload goes through the manager, not
  // the bus.
  const std::vector<std::string> expected = {"Publish", "Request", "Subscribe", "SubscribeFilter", "Unsubscribe"};
  ASSERT_EQ(RecordingHost::Instance().Entries(), expected);
  // Every call carries the bus handle given to InitializeModule.
  for (const BusCall& call : calls) EXPECT_EQ(call.handle, test::kBusHandle) << call.entry;
  EXPECT_EQ(calls[0].name, L"Published");
  EXPECT_EQ(calls[1].name, L"Requested");
  // A request hands the host replyTrampoline as its callback.
  EXPECT_EQ(calls[1].callback, reinterpret_cast<const void*>(&Vorlund::replyTrampoline));
  // Subscribe and SubscribeFilter have the same type: each must have reached its own entry point.
  EXPECT_EQ(calls[2].name, L"ByName");
  EXPECT_EQ(calls[3].name, L"By.*");
  // The sender recorded for both kinds of subscription is the module's name.
  EXPECT_EQ(calls[2].sender, L"Gatherer");
  EXPECT_EQ(calls[3].sender, L"Gatherer");
  EXPECT_EQ(calls[4].id, calls[2].id);

  const std::vector<test::UnloadCall> unloads = RecordingHost::Instance().Unloads();
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_EQ(unloads[0].context, test::kUnloadContext);
  EXPECT_EQ(unloads[0].moduleName, L"Gatherer");
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

TEST_F(ModuleExportsTest, TheModuleKeepsCopiesOfWhatTheHostPassed) {
  ModuleHandle* handle = test::NewRecordingModule();
  std::wstring name = L"Relay";
  std::wstring path = L"C:\\modules\\relay.ini";
  std::wstring parameterName = L"data_keys";
  std::wstring parameterValue = L"a;b";
  const wchar_t* names[] = {parameterName.c_str()};
  const wchar_t* values[] = {parameterValue.c_str()};
  ASSERT_EQ(test::InitializeWith(handle, name.c_str(), path.c_str(), 1, names, values), MODULE_STATUS_SUCCESS);
  // The host's buffers are overwritten after the call, so the module still reporting the original
  // text shows it stored copies.
  name.assign(name.size(), L'x');
  path.assign(path.size(), L'x');
  parameterName.assign(parameterName.size(), L'x');
  parameterValue.assign(parameterValue.size(), L'x');

  const RecordingModule& module = test::RecordingModuleOf(handle);
  EXPECT_EQ(module.initializeCalls, 1);
  EXPECT_EQ(module.Name(), L"Relay");
  EXPECT_EQ(module.ConfigFilePath(), L"C:\\modules\\relay.ini");
  EXPECT_EQ(module.Parameters(), (ModuleParameters{{L"data_keys", L"a;b"}}));
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

// count is kept apart from the arrays, so a case can pass more entries than it asks to be read.
struct ParameterCase {
  const char* label;
  std::uint32_t count;
  std::vector<const wchar_t*> names;
  std::vector<const wchar_t*> values;
  ModuleParameters expected;
};

class ParameterTest : public ModuleExportsTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterTest, TheModuleSeesTheMap) {
  ModuleHandle* handle = test::NewRecordingModule();
  const ParameterCase& parameters = GetParam();
  // Empty vectors are passed as null arrays, the way a host with no parameters may pass them.
  ASSERT_EQ(test::InitializeWith(handle, L"Module", L"", parameters.count,
                                 parameters.names.empty() ? nullptr : parameters.names.data(),
                                 parameters.values.empty() ? nullptr : parameters.values.data()),
            MODULE_STATUS_SUCCESS);
  EXPECT_EQ(test::RecordingModuleOf(handle).Parameters(), parameters.expected);
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

// A repeated name keeps its first value, and with count 1 only the first of two pairs is read.
INSTANTIATE_TEST_SUITE_P(
    Maps, ParameterTest,
    ::testing::Values(ParameterCase{"NoneWithNullArrays", 0, {}, {}, {}},
                      ParameterCase{"RepeatedNameKeepsTheFirst", 2, {L"a", L"a"}, {L"1", L"2"}, {{L"a", L"1"}}},
                      ParameterCase{"CountLimitsWhatIsRead",
                                    1,
                                    {L"data_keys", L"harvelt_target"},
                                    {L"k1;k2", L"for_saving_to_registry"},
                                    {{L"data_keys", L"k1;k2"}}},
                      ParameterCase{"Both",
                                    2,
                                    {L"data_keys", L"harvelt_target"},
                                    {L"k1;k2", L"for_saving_to_registry"},
                                    {{L"data_keys", L"k1;k2"}, {L"harvelt_target", L"for_saving_to_registry"}}}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.label); });

// Arguments of InitializeModule that must be refused; each case makes exactly one of them null.
struct InvalidArguments {
  const char* label;
  const wchar_t* name;
  const wchar_t* path;
  std::uint32_t count;
  const wchar_t* const* names;
  const wchar_t* const* values;
};

const wchar_t* const kOneName[] = {L"a"};
const wchar_t* const kOneValue[] = {L"1"};
// An array whose only entry is null, for a missing name or value inside arrays that are otherwise
// present.
const wchar_t* const kNullEntry[] = {nullptr};

class InvalidArgumentsTest : public ModuleExportsTest, public ::testing::WithParamInterface<InvalidArguments> {};

TEST_P(InvalidArgumentsTest, AreRefusedBeforeTheModuleIsTouched) {
  ModuleHandle* handle = test::NewRecordingModule();
  const InvalidArguments& arguments = GetParam();
  // Called directly rather than through the helper, so that name and path can be null while every
  // bus entry point stays valid.
  EXPECT_EQ(InitializeModule(handle, arguments.name, arguments.path, arguments.count, arguments.names, arguments.values,
                             test::kBusHandle, &test::HostPublish, &test::HostRequest,
                             &test::HostInvalidateReplyCallback, &test::HostSubscribe, &test::HostSubscribeFilter,
                             &test::HostUnsubscribe, test::kUnloadContext, &test::HostUnload),
            MODULE_STATUS_INVALID_PARAMETER);
  test::ExpectOneRecord(kSource, L"InitializeModule", 88,
                        L"Invalid module name, configuration file path or parameters.");
  // The module's initialize never runs, the module can still be destroyed, and no bus call was
  // made.
  EXPECT_EQ(test::RecordingModuleOf(handle).initializeCalls, 0);
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(RecordingHost::Instance().Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, InvalidArgumentsTest,
                         ::testing::Values(InvalidArguments{"NullName", nullptr, L"", 0, nullptr, nullptr},
                                           InvalidArguments{"NullPath", L"Module", nullptr, 0, nullptr, nullptr},
                                           InvalidArguments{"NullNames", L"Module", L"", 1, nullptr, kOneValue},
                                           InvalidArguments{"NullValues", L"Module", L"", 1, kOneName, nullptr},
                                           InvalidArguments{"NullNameEntry", L"Module", L"", 1, kNullEntry, kOneValue},
                                           InvalidArguments{"NullValueEntry", L"Module", L"", 1, kOneName, kNullEntry}),
                         [](const ::testing::TestParamInfo<InvalidArguments>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(ModuleExportsTest, AFailedBaseInitializationIsLoggedTwiceAndSkipsTheModulesInitialize) {
  // A module whose base refuses the module manager it is handed.
  class RefusingModule : public RecordingModule {
    ModuleStatus baseInitialize(const std::wstring& moduleName, const std::wstring& path,
                                const ModuleParameters& moduleParameters,
                                std::shared_ptr<Vorlund::QuorlinkClient> busClient,
                                std::shared_ptr<Vorlund::ModuleManagerShim>) override {
      // Keeps the client but passes a null manager, which makes the base fail with an invalid
      // parameter.
      return BaseModule::baseInitialize(moduleName, path, moduleParameters, std::move(busClient), nullptr);
    }
  };
  test::SetModuleFactory([]() -> Vorlund::Module* { return new RefusingModule(); });
  ModuleHandle* handle = nullptr;
  ASSERT_EQ(NewModule(&handle), MODULE_STATUS_SUCCESS);

  EXPECT_EQ(test::InitializeWith(handle, L"Module", L""), MODULE_STATUS_INVALID_PARAMETER);
  // The module's own initialize is skipped once its base has failed.
  EXPECT_EQ(test::RecordingModuleOf(handle).initializeCalls, 0);
  // One record comes from BaseModule about the missing manager. Below it is one error-level record
  // from the export, naming the lambda inside InitializeModule as its function.
  ASSERT_EQ(test::RecordsAt(L"BaseModule", 59).size(), 1u);
  const std::vector<test::LoggedRecord> records = test::RecordsAt(kSource, 110);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, static_cast<std::uint32_t>(LOG_LEVEL_ERROR));
  EXPECT_EQ(records[0].function, L"InitializeModule::<lambda_1>::operator ()");
  EXPECT_EQ(records[0].message, L"Failed to initialize base module. Error code 2147483656.");
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

// --- Module objects that are not BaseModule ----------------------------------------------------------------------

TEST_F(ModuleExportsTest, AModuleThatIsNotABaseModuleRunsWithoutTheBus) {
  // A module that is not a BaseModule: its initialize result passes straight through, and with no
  // BaseModule behind it a direct message is refused without a record.
  test::SetModuleFactory([]() -> Vorlund::Module* { return new test::PlainModule(MODULE_STATUS_NOT_FOUND); });
  ModuleHandle* handle = nullptr;
  ASSERT_EQ(NewModule(&handle), MODULE_STATUS_SUCCESS);

  EXPECT_EQ(test::InitializeWith(handle, L"Module", L""), MODULE_STATUS_NOT_FOUND);
  const MessageHeader header = {};
  EXPECT_EQ(DirectMessage(handle, &header, L"Name", L"Sender", L"Payload"), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(RecordingHost::Instance().Calls().empty());
  EXPECT_TRUE(test::TestLog().Records().empty());
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

// --- Life cycle ---------------------------------------------------------------------------------------------------

struct Operation {
  const char* label;
  ModuleStatus (*call)(ModuleHandle* handle);
  // Pointer to the RecordingModule hook this operation runs, so one fixture can plant a hook for
  // any of the four operations.
  RecordingModule::Hook RecordingModule::*hook;
};

const Operation kOperations[] = {
    {"Initialize", &CallInitialize, &RecordingModule::onInitialize},
    {"Start", &StartModule, &RecordingModule::onStart},
    {"Stop", &StopModule, &RecordingModule::onStop},
    {"Uninitialize", &UninitializeModule, &RecordingModule::onUninitialize},
};

class OperationTest : public ModuleExportsTest, public ::testing::WithParamInterface<Operation> {
 protected:
  // Builds a module whose hook for the current operation is the given one. Every operation other
  // than initialize first needs a successful initialisation, during which the module's initialize
  // hook is left as it was.
  ModuleHandle* ModuleWhose(RecordingModule::Hook hook) {
    const auto member = GetParam().hook;
    ModuleHandle* handle = test::NewRecordingModule([&](RecordingModule& module) { module.*member = hook; });
    // The operations after initialisation run on an initialised module.
    if (GetParam().call != &CallInitialize) {
      EXPECT_EQ(test::InitializeWith(handle, L"Module", L""), MODULE_STATUS_SUCCESS);
    }
    return handle;
  }
};

// A failure status from the module is returned unchanged, and the export logs nothing of its own.
TEST_P(OperationTest, TheModulesResultPassesThroughUnlogged) {
  ModuleHandle* handle = ModuleWhose([](RecordingModule&) { return MODULE_STATUS_DATA_ERROR; });
  EXPECT_EQ(GetParam().call(handle), MODULE_STATUS_DATA_ERROR);
  EXPECT_TRUE(test::RecordsOf(kSource).empty());
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

// An exception from the module is caught and reported as an unknown exception with no record, and
// the module can still be destroyed and freed.
TEST_P(OperationTest, AnExceptionOfTheModuleEndsInTheGuard) {
  ModuleHandle* handle = ModuleWhose([](RecordingModule&) -> ModuleStatus { throw std::runtime_error("module"); });
  EXPECT_EQ(GetParam().call(handle), MODULE_STATUS_UNKNOWN_EXCEPTION);
  EXPECT_TRUE(test::RecordsOf(kSource).empty());
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(RecordingModule::live, 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.label); });

TEST_F(ModuleExportsTest, DestroyModuleEndsTheModulesSubscriptionsThenItsReplies) {
  ModuleHandle* handle = test::NewRecordingModule([](RecordingModule& module) {
    module.onInitialize = [](RecordingModule& self) {
      const auto ignore = [](std::shared_ptr<Message>) { return 0u; };
      // Three subscriptions, two of them sharing the alias group, so destruction must end each id
      // rather than one per alias.
      self.subscribe(L"A", ignore);
      self.subscribe(L"B", L"group", ignore);
      self.subscribeFilter(L"C.*", L"group", ignore);
      return MODULE_STATUS_SUCCESS;
    };
  });
  ASSERT_EQ(test::InitializeWith(handle, L"Module", L""), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(StartModule(handle), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(StopModule(handle), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(UninitializeModule(handle), MODULE_STATUS_SUCCESS);
  const std::size_t before = RecordingHost::Instance().Calls().size();
  // Start, stop and uninitialize add no host calls, so these three subscriptions are all the calls
  // made before destruction.
  ASSERT_EQ(before, 3u);

  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(RecordingModule::live, 0);
  const std::vector<BusCall> calls = RecordingHost::Instance().Calls();
  std::vector<std::uint32_t> ended;
  std::size_t invalidations = 0;
  // Only the calls made by DestroyModule are examined.
  for (std::size_t i = before; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].handle, test::kBusHandle);
    if (calls[i].entry == "Unsubscribe") {
      // invalidations counts reply invalidations seen so far, so a nonzero count here means an
      // Unsubscribe came after one.
      EXPECT_EQ(invalidations, 0u) << "a subscription ended after the replies were stopped";
      ended.push_back(calls[i].id);
    } else {
      EXPECT_EQ(calls[i].entry, "InvalidateReplyCallback");
      EXPECT_EQ(calls[i].callback, reinterpret_cast<const void*>(&Vorlund::replyTrampoline));
      ++invalidations;
    }
  }
  // Sorted because only the set of ended ids is checked, not the order in which subscriptions end.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::uint32_t>{calls[0].id, calls[1].id, calls[2].id}));
  // At least one invalidation, each naming replyTrampoline, follows the unsubscriptions.
  EXPECT_GE(invalidations, 1u);
}

// --- Direct messages ---------------------------------------------------------------------------------------------

TEST_F(ModuleExportsTest, ADirectMessageReachesTheMatchingSubscriptionsWithTheHostsHeader) {
  std::vector<std::wstring> received;
  std::vector<MessageHeader> headers;
  ModuleHandle* handle = test::NewRecordingModule([&](RecordingModule& module) {
    module.onInitialize = [&](RecordingModule& self) {
      // Builds a handler that records its label together with the message, and keeps a copy of the
      // header it received.
      const auto keep = [&](const wchar_t* label) {
        return [&, label](std::shared_ptr<Message> message) {
          received.push_back(std::wstring(label) + L":" + message->name + L"|" + message->sender + L"|" +
                             message->payload);
          headers.push_back(*message->header);
          return MODULE_STATUS_UNSUCCESSFUL;  // a subscriber's result does not change the export's
        };
      };
      self.subscribe(L"Context.Retrieved", keep(L"name"));
      self.subscribeFilter(L"Context\\..*", keep(L"filter"));
      // The same name in another case, which must not match, since names are compared
      // case-sensitively.
      self.subscribe(L"context.retrieved", keep(L"other case"));
      // A filter matching only the first word; because it receives nothing, a filter evidently has
      // to match the whole name.
      self.subscribeFilter(L"Context", keep(L"first word"));
      return MODULE_STATUS_SUCCESS;
    };
  });
  ASSERT_EQ(test::InitializeWith(handle, L"Relay", L""), MODULE_STATUS_SUCCESS);

  MessageHeader header = {};
  // Every byte, padding included, is set to a nonzero pattern, so the byte comparison below shows
  // the header reached subscribers unchanged rather than rebuilt field by field.
  std::memset(&header, 0xA5, sizeof(header));
  header.messageSize = 7;
  header.flags = 9;
  EXPECT_EQ(DirectMessage(handle, &header, L"Context.Retrieved", L"Gatherer", L"{}"), MODULE_STATUS_SUCCESS);

  // Sorted because the delivery order between the two matching subscriptions is not checked.
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::wstring>{L"filter:Context.Retrieved|Gatherer|{}",
                                                 L"name:Context.Retrieved|Gatherer|{}"}));
  ASSERT_EQ(headers.size(), 2u);
  for (const MessageHeader& seen : headers) EXPECT_EQ(std::memcmp(&seen, &header, sizeof(header)), 0);
  EXPECT_TRUE(test::TestLog().Records().empty());
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

TEST_F(ModuleExportsTest, ADirectMessageWithoutHeaderOrStringsIsRefused) {
  ModuleHandle* handle = test::NewRecordingModule();
  ASSERT_EQ(test::InitializeWith(handle, L"Relay", L""), MODULE_STATUS_SUCCESS);
  const MessageHeader header = {};
  // Each of the four pointers is null in turn, and all four refusals log the same record from the
  // same place.
  EXPECT_EQ(DirectMessage(handle, nullptr, L"Name", L"Sender", L"Payload"), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(DirectMessage(handle, &header, nullptr, L"Sender", L"Payload"), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(DirectMessage(handle, &header, L"Name", nullptr, L"Payload"), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(DirectMessage(handle, &header, L"Name", L"Sender", nullptr), MODULE_STATUS_INVALID_PARAMETER);
  const std::vector<test::LoggedRecord> records = test::RecordsAt(kSource, 172);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].function, L"DirectMessage");
  EXPECT_EQ(records[0].message, L"Invalid message header or strings.");
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
}

TEST_F(ModuleExportsTest, VersionExports) {
  EXPECT_STREQ(GetModuleVersionStr(), "1.1.0");
  // The number agrees with the string as major×1000000 + minor×1000 + patch: 1×1000000 + 1×1000 +
  // 0 = 1001000.
  EXPECT_EQ(GetModuleVersionNum(), 1001000u);
}

}  // namespace
