/*
 * Checks QuorlinkShim, which forwards each bus operation through a QuorlinkApiTable of entry
 * points, and the two trampolines through which bus callbacks reach a module's std::function. The
 * table here points at fakes that record every argument in g_calls and return fixed values, so a
 * test can see both what the shim passed and that it hands the bus result back unchanged. For
 * subscriptions and requests, the bus is given the address of the caller's function object as
 * context and a trampoline as callback. The trampolines rebuild a Message from the raw header and
 * strings, call the function and turn failures into statuses.
 */
#include "framework/quorlink/QuorlinkShim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Vorlund::Message;
using Vorlund::QuorlinkShim;
using Vorlund::ReplyFunction;
using Vorlund::SubscriptionFunction;

// A bus library that records each call, with its arguments in the order they arrived.
struct BusCall {
  std::string entry;
  MessageManagerHandle* handle = nullptr;
  // Request's reply index, which the reply function later receives.
  std::uint64_t replyIndex = 0;
  void* context = nullptr;
  // Stored as a data pointer so it can be compared with the trampoline addresses.
  const void* callback = nullptr;
  const MessageHeader* header = nullptr;
  std::wstring name;
  // Sender for Publish and Request, and the subscriber name for Subscribe and SubscribeFilter.
  std::wstring sender;
  std::wstring payload;
  std::uint64_t value = 0;
  std::uint32_t id = 0;
};

std::vector<BusCall> g_calls;
// Returned by every fake except the subscribe ones, so a test can see the status pass through the
// shim.
constexpr std::uint32_t kBusResult = 0x80001234;
// Returned as the id by both subscribe fakes, then passed back to unsubscribe.
constexpr std::uint32_t kSubscriptionId = 77;
MessageManagerHandle* const kHandle = reinterpret_cast<MessageManagerHandle*>(0x1234);

std::uint32_t FakePublish(MessageManagerHandle* handle, const MessageHeader* header, const wchar_t* name,
                          const wchar_t* sender, const wchar_t* payload) {
  BusCall call;
  call.entry = "Publish";
  call.handle = handle;
  call.header = header;
  // Building wstrings from these pointers means the fakes need non-null strings.
  call.name = name;
  call.sender = sender;
  call.payload = payload;
  g_calls.push_back(call);
  return kBusResult;
}

std::uint32_t FakeRequest(MessageManagerHandle* handle, std::uint64_t replyIndex, void* replyContext,
                          QuorlinkReplyCallback callback, const MessageHeader* header, const wchar_t* name,
                          const wchar_t* sender, const wchar_t* payload, std::uint64_t value) {
  BusCall call;
  call.entry = "Request";
  call.handle = handle;
  call.replyIndex = replyIndex;
  call.context = replyContext;
  call.callback = reinterpret_cast<const void*>(callback);
  call.header = header;
  call.name = name;
  call.sender = sender;
  call.payload = payload;
  call.value = value;
  g_calls.push_back(call);
  return kBusResult;
}

// Shared by both subscribe fakes; the name slot holds either the exact name or the filter
// expression.
std::uint32_t RecordSubscription(const char* entry, MessageManagerHandle* handle, void* context,
                                 QuorlinkMessageCallback callback, const wchar_t* name, const wchar_t* subscriber) {
  BusCall call;
  call.entry = entry;
  call.handle = handle;
  call.context = context;
  call.callback = reinterpret_cast<const void*>(callback);
  call.name = name;
  call.sender = subscriber;
  g_calls.push_back(call);
  return kSubscriptionId;
}

std::uint32_t FakeSubscribe(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                            const wchar_t* name, const wchar_t* subscriber) {
  return RecordSubscription("Subscribe", handle, context, callback, name, subscriber);
}

std::uint32_t FakeSubscribeFilter(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                                  const wchar_t* regex, const wchar_t* subscriber) {
  return RecordSubscription("SubscribeFilter", handle, context, callback, regex, subscriber);
}

std::uint32_t FakeUnsubscribe(MessageManagerHandle* handle, std::uint32_t id) {
  BusCall call;
  call.entry = "Unsubscribe";
  call.handle = handle;
  call.id = id;
  g_calls.push_back(call);
  return kBusResult;
}

std::uint32_t FakeInvalidateReplyCallback(MessageManagerHandle* handle, QuorlinkReplyCallback callback) {
  BusCall call;
  call.entry = "InvalidateReplyCallback";
  call.handle = handle;
  call.callback = reinterpret_cast<const void*>(callback);
  g_calls.push_back(call);
  return kBusResult;
}

// Positional: the handle first, then the entry points in the table's declared order.
const QuorlinkApiTable kFakeBus = {kHandle,        &FakePublish,     &FakeRequest,
                                       &FakeSubscribe, &FakeSubscribeFilter, &FakeUnsubscribe,
                                       &FakeInvalidateReplyCallback};

// Expected callback values: the shim must pass these trampolines, not the module's functions.
const void* ReplyTrampolineAddress() { return reinterpret_cast<const void*>(&Vorlund::replyTrampoline); }
const void* SubscriptionTrampolineAddress() {
  return reinterpret_cast<const void*>(&Vorlund::subscriptionTrampoline);
}

class QuorlinkShimTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
};

TEST_F(QuorlinkShimTest, PassesEachCallOnWithItsArgumentsInTheBusOrder) {
  const auto message = Message::create(L"Name", L"Sender", L"Payload");
  ReplyFunction reply;
  SubscriptionFunction subscriber;
  {
    QuorlinkShim shim(kFakeBus);
    EXPECT_EQ(shim.publish(message), kBusResult);
    // Reply index 41 and value 99 must arrive unchanged; the context is the address of reply
    // itself, so that object must outlive the request.
    EXPECT_EQ(shim.request(message, 41, &reply, 99), kBusResult);
    EXPECT_EQ(shim.subscribe(L"Exact", L"Module", &subscriber), kSubscriptionId);
    EXPECT_EQ(shim.subscribeFilter(L"Ex.*", L"Module", &subscriber), kSubscriptionId);
    EXPECT_EQ(shim.unsubscribe(kSubscriptionId), kBusResult);
    EXPECT_EQ(shim.invalidateReplyCallback(), kBusResult);
  }

  // Six calls come from the test and one from destroying the shim.
  ASSERT_EQ(g_calls.size(), 7u);
  for (const BusCall& call : g_calls) EXPECT_EQ(call.handle, kHandle) << call.entry;

  EXPECT_EQ(g_calls[0].entry, "Publish");
  // The bus receives a pointer to the message's own header, not to a copy.
  EXPECT_EQ(g_calls[0].header, message->header.get());
  EXPECT_EQ(g_calls[0].name, L"Name");
  EXPECT_EQ(g_calls[0].sender, L"Sender");
  EXPECT_EQ(g_calls[0].payload, L"Payload");

  EXPECT_EQ(g_calls[1].entry, "Request");
  EXPECT_EQ(g_calls[1].replyIndex, 41u);
  EXPECT_EQ(g_calls[1].context, &reply);
  EXPECT_EQ(g_calls[1].callback, ReplyTrampolineAddress());
  EXPECT_EQ(g_calls[1].header, message->header.get());
  EXPECT_EQ(g_calls[1].name, L"Name");
  EXPECT_EQ(g_calls[1].sender, L"Sender");
  EXPECT_EQ(g_calls[1].payload, L"Payload");
  EXPECT_EQ(g_calls[1].value, 99u);

  EXPECT_EQ(g_calls[2].entry, "Subscribe");
  // The context is the caller's subscriber object, and both subscribe paths use the same
  // trampoline.
  EXPECT_EQ(g_calls[2].context, &subscriber);
  EXPECT_EQ(g_calls[2].callback, SubscriptionTrampolineAddress());
  EXPECT_EQ(g_calls[2].name, L"Exact");
  EXPECT_EQ(g_calls[2].sender, L"Module");
  EXPECT_EQ(g_calls[3].entry, "SubscribeFilter");
  EXPECT_EQ(g_calls[3].name, L"Ex.*");
  EXPECT_EQ(g_calls[3].callback, SubscriptionTrampolineAddress());

  EXPECT_EQ(g_calls[4].entry, "Unsubscribe");
  EXPECT_EQ(g_calls[4].id, kSubscriptionId);
  EXPECT_EQ(g_calls[5].entry, "InvalidateReplyCallback");
  EXPECT_EQ(g_calls[5].callback, ReplyTrampolineAddress());
  // The destructor's own call, once.
  EXPECT_EQ(g_calls[6].entry, "InvalidateReplyCallback");
  EXPECT_EQ(g_calls[6].callback, ReplyTrampolineAddress());
}

// A null message is refused with INVALID_PARAMETER before any table entry is touched.
TEST_F(QuorlinkShimTest, EmptyMessagesNeverReachTheBus) {
  QuorlinkShim shim(kFakeBus);
  EXPECT_EQ(shim.publish(nullptr), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(shim.request(nullptr, 1, nullptr, 0), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(g_calls.empty());
}

// Null entry points are checked before use: status calls return INVALID_STATE and the subscribes
// return 0, which is not a usable id; destroying this shim must not call the null
// InvalidateReplyCallback either.
TEST_F(QuorlinkShimTest, MissingEntryPointsFailInsteadOfBeingCalled) {
  const QuorlinkApiTable empty = {kHandle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const auto message = Message::create(L"Name", L"", L"");
  QuorlinkShim shim(empty);
  EXPECT_EQ(shim.publish(message), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(shim.request(message, 1, nullptr, 0), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(shim.subscribe(L"Name", L"Module", nullptr), 0u);
  EXPECT_EQ(shim.subscribeFilter(L"Name", L"Module", nullptr), 0u);
  EXPECT_EQ(shim.unsubscribe(1), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(shim.invalidateReplyCallback(), MODULE_STATUS_INVALID_STATE);
}

// Every field gets a non-default value, including one reserved byte, so a copy that rebuilt or
// zeroed any part would fail the memcmp checks.
MessageHeader ForeignHeader() {
  MessageHeader header = {};
  header.version = 7;
  header.messageSize = 4242;  // disagrees with the strings on purpose
  header.flags = MESSAGE_FLAG_REPLY | MESSAGE_FLAG_NO_COPY;
  header.kind = 0x33;
  header.reserved2[80] = 0x5A;
  header.replyId = 0x0102030405060708ull;
  return header;
}

TEST(SubscriptionTrampoline, DeliversTheMessageWithTheBusHeaderWhole) {
  std::shared_ptr<Message> delivered;
  // Returns NOT_FOUND so the test can see the subscriber's own status come back through the
  // trampoline.
  SubscriptionFunction subscriber = [&delivered](std::shared_ptr<Message> message) {
    delivered = std::move(message);
    return MODULE_STATUS_NOT_FOUND;
  };
  const MessageHeader header = ForeignHeader();
  EXPECT_EQ(Vorlund::subscriptionTrampoline(&subscriber, &header, L"Name", L"Sender", L"Payload"),
            MODULE_STATUS_NOT_FOUND);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->name, L"Name");
  EXPECT_EQ(delivered->sender, L"Sender");
  EXPECT_EQ(delivered->payload, L"Payload");
  // The delivered message carries a byte-for-byte copy of the bus header.
  EXPECT_EQ(std::memcmp(delivered->header.get(), &header, sizeof(header)), 0);
}

TEST(SubscriptionTrampoline, NeverLetsAnExceptionReachTheBus) {
  const MessageHeader header = ForeignHeader();
  SubscriptionFunction throwing = [](std::shared_ptr<Message>) -> ModuleStatus {
    throw std::runtime_error("module fault");
  };
  SubscriptionFunction empty;
  // A module exception and the bad_function_call from an empty function both come back as
  // UNKNOWN_EXCEPTION.
  EXPECT_EQ(Vorlund::subscriptionTrampoline(&throwing, &header, L"N", L"S", L"P"), MODULE_STATUS_UNKNOWN_EXCEPTION);
  EXPECT_EQ(Vorlund::subscriptionTrampoline(&empty, &header, L"N", L"S", L"P"), MODULE_STATUS_UNKNOWN_EXCEPTION);
  // A null context is a parameter error, kept apart from the exception case.
  EXPECT_EQ(Vorlund::subscriptionTrampoline(nullptr, &header, L"N", L"S", L"P"), MODULE_STATUS_INVALID_PARAMETER);
}

TEST(ReplyTrampoline, PassesTheReplyWithItsIndexAndStatus) {
  std::shared_ptr<Message> received;
  std::uint64_t receivedIndex = 0;
  // Starts at 1 so that receiving status 0 shows as a real write.
  ModuleStatus receivedStatus = 1;
  ReplyFunction reply = [&](std::uint64_t index, const std::shared_ptr<Message>& message, ModuleStatus status) {
    receivedIndex = index;
    received = message;
    receivedStatus = status;
    return MODULE_STATUS_SUCCESS;
  };
  const MessageHeader header = ForeignHeader();
  EXPECT_EQ(Vorlund::replyTrampoline(&reply, 9, &header, L"Reply", L"Peer", L"Data", 0), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(receivedIndex, 9u);
  EXPECT_EQ(receivedStatus, 0u);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->payload, L"Data");
  EXPECT_EQ(std::memcmp(received->header.get(), &header, sizeof(header)), 0);
}

// On a time-out the bus gives no header or strings, so none may be read; the reply function gets
// the index, a null message and the TIMEOUT status.
TEST(ReplyTrampoline, TimeOutReadsNoStringsAndPassesAnEmptyMessage) {
  bool called = false;
  ReplyFunction reply = [&](std::uint64_t index, const std::shared_ptr<Message>& message, ModuleStatus status) {
    called = true;
    EXPECT_EQ(index, 5u);
    EXPECT_FALSE(message);
    EXPECT_EQ(status, MODULE_STATUS_TIMEOUT);
    return MODULE_STATUS_SUCCESS;
  };
  EXPECT_EQ(Vorlund::replyTrampoline(&reply, 5, nullptr, nullptr, nullptr, nullptr, MODULE_STATUS_TIMEOUT),
            MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(called);
}

TEST(ReplyTrampoline, RefusesANullContextAndContainsExceptions) {
  const MessageHeader header = ForeignHeader();
  EXPECT_EQ(Vorlund::replyTrampoline(nullptr, 1, &header, L"N", L"S", L"P", 0), MODULE_STATUS_INVALID_PARAMETER);
  ReplyFunction throwing = [](std::uint64_t, const std::shared_ptr<Message>&, ModuleStatus) -> ModuleStatus {
    throw 7;
  };
  // The value 7 is not a std::exception, so containment cannot rest on catching std::exception
  // alone.
  EXPECT_EQ(Vorlund::replyTrampoline(&throwing, 1, &header, L"N", L"S", L"P", 0), MODULE_STATUS_UNKNOWN_EXCEPTION);
}

}  // namespace
