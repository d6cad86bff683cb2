/*
 * Checks that QuorlinkBridge passes each bus operation and status on unchanged to the client it
 * wraps, and returns MODULE_STATUS_INVALID_STATE with one error record when it has no client.
 * RecordingClient notes every call in order, and the table from Operations drives the same seven
 * calls through the bridge in both tests. The last two tests follow the client's lifetime with a
 * weak_ptr: the IOC container keeps it once the bridge registers it, and without a container the
 * bridge alone keeps it.
 */
#include "framework/QuorlinkBridge.h"

#include "framework/quorlink/ModuleClient.h"
#include "tests/framework/LibraryFakes.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using test::RecordsAt;
using test::TestLog;
using Vorlund::Message;
using Vorlund::QuorlinkBridge;
using Vorlund::QuorlinkClient;
using Vorlund::Reply;

// A bus client that records what reached it and answers with a status of the test's choosing.
class RecordingClient : public QuorlinkClient, public Vorlund::ModuleClient {
 public:
  // One entry per call that reached the client; fields that an operation has no use for keep their
  // defaults, and the callback is kept so the test can later run it.
  struct Call {
    std::string operation;
    std::wstring first;
    std::wstring alias;
    const void* message = nullptr;
    std::uint64_t value = 0;
    Callback callback;
  };

  // A status chosen only to be told apart from success; every operation must come back through the
  // bridge with exactly this value.
  ModuleStatus answer = 0x80000123;
  std::vector<Call> calls;
  std::wstring moduleName;

  ModuleStatus publish(const std::shared_ptr<Message>& message) override {
    calls.push_back({"publish", L"", L"", message.get(), 0, nullptr});
    return answer;
  }
  ModuleStatus request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>&,
                       const std::uint64_t& value) override {
    calls.push_back({"request", L"", L"", message.get(), value, nullptr});
    return answer;
  }
  ModuleStatus subscribe(const std::wstring& name, const std::wstring& alias, Callback callback) override {
    calls.push_back({"subscribe3", name, alias, nullptr, 0, std::move(callback)});
    return answer;
  }
  ModuleStatus subscribe(const std::wstring& name, Callback callback) override {
    calls.push_back({"subscribe2", name, L"", nullptr, 0, std::move(callback)});
    return answer;
  }
  ModuleStatus subscribeFilter(const std::wstring& regex, const std::wstring& alias, Callback callback) override {
    calls.push_back({"subscribeFilter3", regex, alias, nullptr, 0, std::move(callback)});
    return answer;
  }
  ModuleStatus subscribeFilter(const std::wstring& regex, Callback callback) override {
    calls.push_back({"subscribeFilter2", regex, L"", nullptr, 0, std::move(callback)});
    return answer;
  }
  ModuleStatus unsubscribe(const std::wstring& alias) override {
    calls.push_back({"unsubscribe", L"", alias, nullptr, 0, nullptr});
    return answer;
  }
  void setModuleName(const std::wstring& name) override { moduleName = name; }
  void close() override { calls.push_back({"close", L"", L"", nullptr, 0, nullptr}); }
};

// Its distinct result lets the test prove that the callback stored by the client is this handler
// and not a wrapper that changes the status.
ModuleStatus Handler(std::shared_ptr<Message>) { return 0x80000456; }

// One of the seven operations, as the bridge offers it, with the record line it writes without a client.
struct Operation {
  const char* name;
  // The source position the bridge's "Invalid message bus object." record carries for this
  // operation; RecordsAt matches on it.
  std::uint32_t lineWithoutClient;
  std::function<ModuleStatus(QuorlinkClient&)> invoke;
};

// Order matters: the first test reads client->calls by position, with 0 publish, 1 request, 2 and
// 3 the subscribes on "Topic", 4 and 5 the filters on "T.*", and 6 unsubscribe.
std::vector<Operation> Operations(const std::shared_ptr<Message>& message) {
  return {
      {"publish", 46, [message](QuorlinkClient& client) { return client.publish(message); }},
      {"request", 58,
       [message](QuorlinkClient& client) {
         std::shared_ptr<Reply> reply;
         // The value 7 must reach the client as it is; call 1 is checked for it.
         return client.request(message, reply, 7);
       }},
      {"subscribe3", 81, [](QuorlinkClient& client) { return client.subscribe(L"Topic", L"Alias", &Handler); }},
      {"subscribe2", 69, [](QuorlinkClient& client) { return client.subscribe(L"Topic", &Handler); }},
      {"subscribeFilter3", 104,
       [](QuorlinkClient& client) { return client.subscribeFilter(L"T.*", L"Alias", &Handler); }},
      {"subscribeFilter2", 92, [](QuorlinkClient& client) { return client.subscribeFilter(L"T.*", &Handler); }},
      {"unsubscribe", 115, [](QuorlinkClient& client) { return client.unsubscribe(L"Alias"); }},
  };
}

TEST(QuorlinkBridgeTest, PassesEveryOperationOnUnchanged) {
  TestLog().Clear();
  auto client = std::make_shared<RecordingClient>();
  auto container = std::make_shared<Zephrane::IOCContainer>();
  // The bridge hands its name to the client through setModuleName while it is built.
  QuorlinkBridge bridge(L"Bridge", client, container);
  EXPECT_EQ(client->moduleName, L"Bridge");
  const std::shared_ptr<Message> message = Message::create(L"Topic", L"Sender", L"Payload");

  const std::vector<Operation> operations = Operations(message);
  for (const Operation& operation : operations) {
    EXPECT_EQ(operation.invoke(bridge), client->answer) << operation.name;
  }
  ASSERT_EQ(client->calls.size(), operations.size());
  for (std::size_t i = 0; i < operations.size(); ++i) EXPECT_EQ(client->calls[i].operation, operations[i].name);
  EXPECT_EQ(client->calls[0].message, message.get());
  EXPECT_EQ(client->calls[1].message, message.get());
  EXPECT_EQ(client->calls[1].value, 7u);
  // Only the four subscribe forms carry a name or expression and a callback; running each callback
  // must return Handler's status.
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(client->calls[i].first, i < 4 ? L"Topic" : L"T.*");
    ASSERT_TRUE(client->calls[i].callback);
    EXPECT_EQ(client->calls[i].callback(message), 0x80000456u);
  }
  EXPECT_EQ(client->calls[2].alias, L"Alias");
  EXPECT_EQ(client->calls[4].alias, L"Alias");
  EXPECT_EQ(client->calls[6].alias, L"Alias");
  EXPECT_TRUE(TestLog().Records().empty());
}

TEST(QuorlinkBridgeTest, WithoutAClientEveryOperationFailsWithItsRecord) {
  TestLog().Clear();
  // No client and no container: every operation must fail without touching either.
  QuorlinkBridge bridge(L"Empty", nullptr, nullptr);
  for (const Operation& operation : Operations(Message::create(L"Topic", L"", L""))) {
    EXPECT_EQ(operation.invoke(bridge), MODULE_STATUS_INVALID_STATE) << operation.name;
    const auto records = RecordsAt(L"QuorlinkBridge", operation.lineWithoutClient);
    ASSERT_EQ(records.size(), 1u) << operation.name;
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].message, L"Invalid message bus object.");
    const std::string name = operation.name;
    // Strips the form digit to get the bridge's method name: "subscribeFilter3" ends up
    // "subscribeFilter", and "publish" has neither digit, so find_first_of gives npos and the
    // whole name stays.
    const std::string function = name.substr(0, name.find_first_of("23"));
    EXPECT_EQ(records[0].function, L"Vorlund::QuorlinkBridge::" + std::wstring(function.begin(), function.end()));
  }
}

TEST(QuorlinkBridgeTest, RegistersItsClientInTheContainerReplacingAnEarlierOne) {
  auto container = std::make_shared<Zephrane::IOCContainer>();
  auto earlier = std::make_shared<RecordingClient>();
  // An earlier registration that the bridge's own one has to replace.
  container->RegisterInstance<QuorlinkClient>(earlier);
  auto client = std::make_shared<RecordingClient>();
  std::weak_ptr<RecordingClient> watch = client;
  {
    QuorlinkBridge bridge(L"Bridge", client, container);
    const auto factory = container->FindFactory<QuorlinkClient>();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetType(), typeid(QuorlinkClient));
    // RecordingClient has two bases, so the address compared is that of its QuorlinkClient part,
    // which the factory resolves to.
    EXPECT_EQ(factory->Resolve().get(), static_cast<QuorlinkClient*>(client.get()));
  }
  // Once the bridge and the test's own pointer have gone, only the container can still keep the
  // client alive.
  client.reset();
  // The container still holds the client for whoever looks it up.
  EXPECT_FALSE(watch.expired());
  container.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(QuorlinkBridgeTest, WithoutAContainerKeepsItsClientInOneOfItsOwn) {
  auto client = std::make_shared<RecordingClient>();
  std::weak_ptr<RecordingClient> watch = client;
  // Made shared so the test can end the bridge on its own and see the client go with it.
  auto bridge = std::make_shared<QuorlinkBridge>(L"Bridge", client, nullptr);
  client.reset();
  EXPECT_FALSE(watch.expired());
  bridge.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
