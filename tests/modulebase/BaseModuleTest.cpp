/*
 * Tests BaseModule's forwarding methods, baseInitialize and unload over a recording host whose bus
 * entry points and unload function log every call into a shared singleton. Each test first resets
 * that host and the test log, because both outlive a single test. Modules start uninitialised.
 * baseInitialize, given a client built on kHostBus and a manager built on HostUnload, is what lets
 * forwarding, unload and direct messages reach the host. Each failure path is checked by its
 * status and its single log record.
 */
#include "framework/quorlink/QuorlinkClientImpl.h"
#include "framework/quorlink/QuorlinkShim.h"
#include "tests/modulebase/ModuleHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using test::RecordingHost;
using test::RecordingModule;
using Vorlund::Message;
using Vorlund::ModuleManagerShim;

// Source name that every BaseModule record is expected to carry.
const std::wstring kSource = L"BaseModule";

// Aggregate initialisation fills QuorlinkApiTable in field order, so each host function's position
// decides which entry point it serves.
const QuorlinkApiTable kHostBus = {test::kBusHandle,
                                   &test::HostPublish,
                                   &test::HostRequest,
                                   &test::HostSubscribe,
                                   &test::HostSubscribeFilter,
                                   &test::HostUnsubscribe,
                                   &test::HostInvalidateReplyCallback};

// Builds a fresh client on a shim over kHostBus for each call, so every test owns its client.
std::shared_ptr<Vorlund::QuorlinkClientImpl> HostClient() {
  return std::make_shared<Vorlund::QuorlinkClientImpl>(std::make_shared<Vorlund::QuorlinkShim>(kHostBus));
}

// The manager holds kUnloadContext and HostUnload, and the unload tests check that both reach the
// host.
std::shared_ptr<ModuleManagerShim> HostManager() {
  return std::make_shared<ModuleManagerShim>(test::kUnloadContext, &test::HostUnload);
}

class BaseModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingHost::Instance().Reset();
    test::TestLog().Clear();
  }

  RecordingModule module_;
};

// One forwarding method, with the function name and place where its refusal is expected to be
// logged.
struct Forwarder {
  const char* label;
  const wchar_t* function;
  std::uint32_t line;
  std::function<ModuleStatus(RecordingModule&)> call;
};

// Handler that answers every message with success.
const auto kIgnore = [](std::shared_ptr<Message>) { return MODULE_STATUS_SUCCESS; };

// Subscribe and subscribeFilter appear both with and without an alias, because each overload logs
// its refusal from a place of its own.
const Forwarder kForwarders[] = {
    {"Publish", L"Vorlund::BaseModule::publish", 107,
     [](RecordingModule& module) { return module.publish(Message::create(L"N", L"S", L"P")); }},
    {"Request", L"Vorlund::BaseModule::request", 119,
     [](RecordingModule& module) {
       std::shared_ptr<Vorlund::Reply> reply;
       return module.request(Message::create(L"N", L"S", L"P"), reply, 0);
     }},
    {"SubscribeWithAlias", L"Vorlund::BaseModule::subscribe", 142,
     [](RecordingModule& module) { return module.subscribe(L"N", L"alias", kIgnore); }},
    {"Subscribe", L"Vorlund::BaseModule::subscribe", 130,
     [](RecordingModule& module) { return module.subscribe(L"N", kIgnore); }},
    {"SubscribeFilterWithAlias", L"Vorlund::BaseModule::subscribeFilter", 165,
     [](RecordingModule& module) { return module.subscribeFilter(L"N.*", L"alias", kIgnore); }},
    {"SubscribeFilter", L"Vorlund::BaseModule::subscribeFilter", 153,
     [](RecordingModule& module) { return module.subscribeFilter(L"N.*", kIgnore); }},
    {"Unsubscribe", L"Vorlund::BaseModule::unsubscribe", 176,
     [](RecordingModule& module) { return module.unsubscribe(L"alias"); }},
};

class ForwarderTest : public BaseModuleTest, public ::testing::WithParamInterface<Forwarder> {};

// Before baseInitialize there is no bus object, so each forwarder refuses with an invalid state,
// logs one record and makes no host call.
TEST_P(ForwarderTest, BeforeBaseInitializeIsAnInvalidStateAtItsOwnLine) {
  EXPECT_EQ(GetParam().call(module_), MODULE_STATUS_INVALID_STATE);
  test::ExpectOneRecord(kSource, GetParam().function, GetParam().line, L"Invalid message bus object.");
  EXPECT_TRUE(RecordingHost::Instance().Calls().empty());
}

TEST_P(ForwarderTest, AfterBaseInitializeReachesTheBus) {
  ASSERT_EQ(module_.baseInitialize(L"Module", L"", {}, HostClient(), HostManager()), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(GetParam().call(module_), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(test::RecordsOf(kSource).empty());
}

// The label becomes the test name, so each forwarder is reported separately.
INSTANTIATE_TEST_SUITE_P(Forwarders, ForwarderTest, ::testing::ValuesIn(kForwarders),
                         [](const ::testing::TestParamInfo<Forwarder>& info) { return std::string(info.param.label); });

// A null client fails initialisation, yet the name, path and parameters stay stored. Nothing is
// registered, and the manager is not kept either, since unload afterwards still finds none.
TEST_F(BaseModuleTest, WithoutAClientOnlyTheConfiguredValuesAreKept) {
  EXPECT_EQ(module_.baseInitialize(L"Module", L"C:\\m.ini", {{L"a", L"1"}}, nullptr, HostManager()),
            MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(module_.Container()->IsRegistered<Vorlund::QuorlinkClient>());
  test::ExpectOneRecord(kSource, L"Vorlund::BaseModule::baseInitialize", 45,
                        L"Invalid message bus client object passed to initialize.");
  EXPECT_EQ(module_.Name(), L"Module");
  EXPECT_EQ(module_.ConfigFilePath(), L"C:\\m.ini");
  EXPECT_EQ(module_.Parameters(), (ModuleParameters{{L"a", L"1"}}));
  EXPECT_EQ(module_.unload(), MODULE_STATUS_INVALID_STATE);
}

// A default-constructed module makes a container of its own, while one passed to the constructor
// is used as is.
TEST_F(BaseModuleTest, EachModuleHasAContainerOfItsOwnUnlessGivenOne) {
  RecordingModule other;
  ASSERT_NE(module_.Container(), nullptr);
  EXPECT_NE(module_.Container(), other.Container());
  const auto shared = std::make_shared<Zephrane::IOCContainer>();
  EXPECT_EQ(RecordingModule(shared).Container(), shared);
}

// The client that the module's container holds, empty when none.
std::shared_ptr<void> RegisteredClient(const RecordingModule& module) {
  // FindFactory yields nothing when no client was registered, and the helper then returns an empty
  // pointer.
  const auto factory = module.Container()->FindFactory<Vorlund::QuorlinkClient>();
  return factory ? factory->Resolve() : nullptr;
}

TEST_F(BaseModuleTest, TheClientIsRegisteredInTheModulesContainer) {
  const auto client = HostClient();
  ASSERT_EQ(module_.baseInitialize(L"Module", L"", {}, client, HostManager()), MODULE_STATUS_SUCCESS);
  // Cast to the base type, so the comparison uses the same pointer the container holds under
  // QuorlinkClient.
  EXPECT_EQ(RegisteredClient(module_), std::static_pointer_cast<Vorlund::QuorlinkClient>(client));
}

TEST_F(BaseModuleTest, WithoutAModuleManagerTheClientStaysStoredAndRegistered) {
  const auto client = HostClient();
  // Unlike a null client, a null manager still leaves the client stored and registered, so
  // forwarding keeps working with the module name as sender.
  EXPECT_EQ(module_.baseInitialize(L"Module", L"", {}, client, nullptr), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RegisteredClient(module_), std::static_pointer_cast<Vorlund::QuorlinkClient>(client));
  test::ExpectOneRecord(kSource, L"Vorlund::BaseModule::baseInitialize", 59,
                        L"Invalid module manager object passed to initialize.");

  EXPECT_EQ(module_.subscribe(L"Topic", kIgnore), MODULE_STATUS_SUCCESS);
  const std::vector<test::BusCall> calls = RecordingHost::Instance().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, "Subscribe");
  EXPECT_EQ(calls[0].sender, L"Module");
}

TEST_F(BaseModuleTest, UnloadWithoutAModuleManagerIsAnInvalidState) {
  EXPECT_EQ(module_.unload(), MODULE_STATUS_INVALID_STATE);
  // A module that was never initialised has no name, which leaves the empty gap before the full
  // stop in the message.
  test::ExpectOneRecord(kSource, L"Vorlund::BaseModule::unload", 90,
                        L"Invalid module manager object. Cannot unload module .");
  EXPECT_TRUE(RecordingHost::Instance().Unloads().empty());
}

TEST_F(BaseModuleTest, UnloadPassesTheHostsStatusOn) {
  ASSERT_EQ(module_.baseInitialize(L"Relay", L"", {}, HostClient(), HostManager()), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(module_.unload(), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(test::TestLog().Records().empty());

  // The host's status is returned as is and, being a failure, is also logged with its numeric
  // value.
  RecordingHost::Instance().unloadResult = MODULE_STATUS_NOT_FOUND;
  EXPECT_EQ(module_.unload(), MODULE_STATUS_NOT_FOUND);
  test::ExpectOneRecord(kSource, L"Vorlund::BaseModule::unload", 96,
                        L"Failed to unload module. Error code: 2147483658.");

  const std::vector<test::UnloadCall> unloads = RecordingHost::Instance().Unloads();
  // Both unloads, the successful one and the failed one, reached the host with the manager's
  // context and the module name.
  ASSERT_EQ(unloads.size(), 2u);
  for (const test::UnloadCall& unload : unloads) {
    EXPECT_EQ(unload.context, test::kUnloadContext);
    EXPECT_EQ(unload.moduleName, L"Relay");
  }
}

TEST_F(BaseModuleTest, AModuleManagerWithoutAFunctionCannotUnload) {
  // A manager with no unload function still lets initialisation succeed; the refusal shows only
  // when unload is called.
  ASSERT_EQ(module_.baseInitialize(L"Relay", L"", {}, HostClient(),
                                   std::make_shared<ModuleManagerShim>(test::kUnloadContext, nullptr)),
            MODULE_STATUS_SUCCESS);
  EXPECT_EQ(module_.unload(), MODULE_STATUS_INVALID_STATE);
  test::ExpectOneRecord(kSource, L"Vorlund::BaseModule::unload", 96,
                        L"Failed to unload module. Error code: 2147483903.");
}

TEST_F(BaseModuleTest, DirectMessageNeedsThisLibrarysBusClient) {
  // A module that was never given this library's client cannot handle a direct message.
  EXPECT_EQ(module_.directMessage(Message::create(L"N", L"S", L"P")), MODULE_STATUS_INVALID_STATE);
  test::ExpectOneRecord(kSource, L"Vorlund::BaseModule::directMessage", 208,
                        L"Failed to process direct message. Invalid message bus client.");
}

TEST_F(BaseModuleTest, ADirectMessageThatFailsToDispatchIsLogged) {
  ASSERT_EQ(module_.baseInitialize(L"Relay", L"", {}, HostClient(), HostManager()), MODULE_STATUS_SUCCESS);
  // A null message is refused, and the record spells out the status both by name and by number.
  EXPECT_EQ(module_.directMessage(nullptr), MODULE_STATUS_INVALID_PARAMETER);
  test::ExpectOneRecord(kSource, L"Vorlund::BaseModule::directMessage", 216,
                        L"Failed to process direct message. Module: Relay. Module Status: "
                        L"MODULE_STATUS_INVALID_PARAMETER(2147483656)");
}

}  // namespace
