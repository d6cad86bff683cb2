/*
 * Tests QuorlinkClientImpl over FakeBus, a QuorlinkShim that records every call and lets a test
 * play the bus by calling the deliverable's subscription and reply trampolines with the contexts
 * the client handed over, from any thread. Each fixture test gets a fresh bus and client named
 * Harvelt and a cleared log, so record checks see only that test's output; records are matched by
 * the client's source value and position. The later tests drive close, destruction, callbacks that
 * call back into the client, and many threads, each under a Watchdog so a deadlock fails rather
 * than hangs.
 */
#include "framework/quorlink/QuorlinkClientImpl.h"

#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorlund::Message;
using Vorlund::QuorlinkClient;
using Vorlund::QuorlinkClientImpl;
using Vorlund::Reply;
using Vorlund::ReplyFunction;

// The source-file value the client's own records carry; RecordsAt keeps only records with it.
constexpr wchar_t kSource[] = L"quorlink\\QuorlinkClientImpl";
// Returned by FakeBus when it did not reach a trampoline at all, so a test can tell "never called"
// apart from any status the client returns.
constexpr ModuleStatus kNotCalled = 0xDEADBEEF;

// One call that reached the fake bus.
struct BusCall {
  std::string entry;
  std::shared_ptr<Message> message;
  // Copied at the time of the call because the client may change the caller's header afterwards,
  // as publish does when it republishes a reply.
  MessageHeader header = {};  // as it was at the time of the call
  std::uint64_t replyIndex = 0;
  void* context = nullptr;
  std::uint64_t value = 0;
  std::wstring name;
  std::wstring subscriber;
  std::uint32_t id = 0;
};

// A bus that records every call and lets the test play the bus's side: delivering to a subscription and answering a
// request through this deliverable's trampolines, on whatever thread the test calls from. It keeps the bus's
// promises: Unsubscribe returns only when no callback of that subscription runs on another thread, and
// InvalidateReplyCallback only when no reply call runs, after which none is made.
class FakeBus : public Vorlund::QuorlinkShim {
 public:
  // The base gets an empty API table; every bus entry the client uses is overridden here, so the
  // table is never called through.
  FakeBus() : QuorlinkShim(QuorlinkApiTable{}) {}

  // Results handed out in order; when a queue is empty, publish and request give 0 and the subscribe calls give
  // the next id (1, 2, ...).
  std::deque<ModuleStatus> publishResults;
  // Each queued status is used by one request; accepted requests (status 0) may then be answered
  // inside Request or handed to onRequest.
  std::deque<ModuleStatus> requestResults;
  // A queued 0 makes the subscribe call a refusal, and a refused subscription is not made live.
  std::deque<std::uint32_t> subscribeResults;
  // Answer each accepted request inside Request itself, before it returns.
  bool answerInsideRequest = false;
  // Called on the caller's thread when the client enters InvalidateReplyCallback, and before a reply call is made.
  std::function<void()> onInvalidate;
  // Runs inside Answer after the reply is counted as running, so a test can hold a reply in flight
  // while another thread destroys or closes the client.
  std::function<void()> beforeReply;
  // Called on the caller's thread when Unsubscribe is entered, before it waits for running callbacks.
  std::function<void(std::uint32_t id)> onUnsubscribe;
  // Takes each accepted request instead of recording it only (for threads that answer asynchronously).
  std::function<void(const BusCall&)> onRequest;

  // Returns a copy taken under the lock, so the caller may read it while bus threads keep adding
  // calls.
  std::vector<BusCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<BusCall> CallsOf(const std::string& entry) {
    std::vector<BusCall> found;
    for (const BusCall& call : Calls()) {
      if (call.entry == entry) found.push_back(call);
    }
    return found;
  }
  bool IsLive(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(id) != 0;
  }
  // The live subscriptions' ids with the name or expression they were made with.
  std::vector<std::pair<std::uint32_t, std::wstring>> Live() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::uint32_t, std::wstring>> live;
    // Pairs each id with the name or expression it was made with, which is enough for a deliverer
    // to build a matching message.
    for (const auto& entry : live_) live.emplace_back(entry.first, entry.second.second);
    return live;
  }

  // Delivers message to subscription id as the bus would. kNotCalled when the subscription has ended.
  ModuleStatus Deliver(std::uint32_t id, const std::shared_ptr<Message>& message) {
    // The context is read and the delivery marked as running in the same locked step, so an
    // Unsubscribe that erases the id afterwards waits for this call to finish.
    void* context = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = live_.find(id);
      if (found == live_.end()) return kNotCalled;
      context = found->second.first;
      running_.insert({id, std::this_thread::get_id()});
    }
    const ModuleStatus result = Vorlund::subscriptionTrampoline(context, message->header.get(), message->name.c_str(),
                                                                message->sender.c_str(), message->payload.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    // Erases one instance only: the multiset may hold the same id and thread more than once when a
    // callback delivers again on its own thread.
    running_.erase(running_.find({id, std::this_thread::get_id()}));
    changed_.notify_all();
    return result;
  }

  // Answers request replyIndex as the bus would: no strings on time-out, an empty reply with a null message.
  // kNotCalled once reply callbacks were invalidated.
  ModuleStatus Answer(void* context, std::uint64_t replyIndex, const std::shared_ptr<Message>& reply,
                      ModuleStatus status) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The check and the count happen under one lock, so InvalidateReplyCallback either sees this
      // reply running and waits for it, or this call sees the flag and never reaches the
      // trampoline.
      if (invalidated_) return kNotCalled;
      ++runningReplies_;
    }
    if (beforeReply) beforeReply();
    ModuleStatus result;
    if (!reply) {
      // A time-out on this bus comes with no strings, so the trampoline gets null header, name,
      // sender and payload.
      result = Vorlund::replyTrampoline(context, replyIndex, nullptr, nullptr, nullptr, nullptr, status);
    } else {
      result = Vorlund::replyTrampoline(context, replyIndex, reply->header.get(), reply->name.c_str(),
                                        reply->sender.c_str(), reply->payload.c_str(), status);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --runningReplies_;
    changed_.notify_all();
    return result;
  }

  ModuleStatus publish(const std::shared_ptr<Message>& message) override {
    BusCall call;
    call.entry = "Publish";
    call.message = message;
    // The call is recorded even for a null message, with a zeroed header, so a test can count it.
    if (message) call.header = *message->header;
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    if (!message) return MODULE_STATUS_INVALID_PARAMETER;  // as the real shim
    return Next(publishResults, MODULE_STATUS_SUCCESS);
  }

  ModuleStatus request(const std::shared_ptr<Message>& message, std::uint64_t replyIndex, void* replyContext,
                       std::uint64_t value) override {
    BusCall call;
    call.entry = "Request";
    call.message = message;
    if (message) call.header = *message->header;
    call.replyIndex = replyIndex;
    call.context = replyContext;
    call.value = value;
    ModuleStatus result;
    {
      // The lock is released before answering, because Answer takes the same non-recursive mutex;
      // answering inside this block would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
      result = Next(requestResults, MODULE_STATUS_SUCCESS);
    }
    if (result == MODULE_STATUS_SUCCESS) {
      // Answers before Request returns, so the client must already be ready for the reply of an
      // index it has not yet reported back.
      if (answerInsideRequest) Answer(replyContext, replyIndex, Message::create(L"Answer", L"Peer", L"early"), 0);
      if (onRequest) onRequest(call);
    }
    return result;
  }

  ModuleStatus invalidateReplyCallback() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      BusCall call;
      call.entry = "InvalidateReplyCallback";
      calls_.push_back(call);
      // Set before waiting, so no new reply starts while the running ones are drained.
      invalidated_ = true;
    }
    // Runs before the wait, while a reply held by beforeReply may still be in flight.
    if (onInvalidate) onInvalidate();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return runningReplies_ == 0; });
    return MODULE_STATUS_SUCCESS;
  }

  std::uint32_t subscribe(const std::wstring& messageName, const std::wstring& subscriberName,
                          void* context) override {
    return AddSubscription("Subscribe", messageName, subscriberName, context);
  }

  std::uint32_t subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& subscriberName,
                                void* context) override {
    return AddSubscription("SubscribeFilter", messageNameRegex, subscriberName, context);
  }

  ModuleStatus unsubscribe(std::uint32_t id) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      BusCall call;
      call.entry = "Unsubscribe";
      call.id = id;
      calls_.push_back(call);
      // Erased before the wait, so no new delivery starts for this id while running ones finish.
      live_.erase(id);
    }
    if (onUnsubscribe) onUnsubscribe(id);
    std::unique_lock<std::mutex> lock(mutex_);
    // Callbacks of this id on the calling thread are left out, so a callback that ends its own
    // subscription returns instead of waiting for itself.
    changed_.wait(lock, [this, id] {
      return std::none_of(running_.begin(), running_.end(), [id](const auto& run) {
        return run.first == id && run.second != std::this_thread::get_id();
      });
    });
    return MODULE_STATUS_SUCCESS;
  }

 private:
  template <typename T>
  static T Next(std::deque<T>& results, T otherwise) {
    if (results.empty()) return otherwise;
    const T result = results.front();
    results.pop_front();
    return result;
  }

  std::uint32_t AddSubscription(const char* entry, const std::wstring& name, const std::wstring& subscriber,
                                void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    BusCall call;
    call.entry = entry;
    call.name = name;
    call.subscriber = subscriber;
    call.context = context;
    // The counter moves on only when it was used: with an empty queue the ids run 1, 2, 3; with
    // subscribeResults {0, 0} both calls get 0 and the next id is still 1.
    const std::uint32_t id = Next(subscribeResults, nextId_);
    if (id == nextId_) ++nextId_;
    call.id = id;
    calls_.push_back(call);
    // Only accepted subscriptions become live; id 0 stands for a refusal and is never delivered
    // to.
    if (id != 0) live_[id] = {context, name};
    return id;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BusCall> calls_;
  std::map<std::uint32_t, std::pair<void*, std::wstring>> live_;
  // A multiset because the same subscription may be delivered to on several threads at once, and
  // each running call must be counted.
  std::multiset<std::pair<std::uint32_t, std::thread::id>> running_;
  int runningReplies_ = 0;
  bool invalidated_ = false;
  std::uint32_t nextId_ = 1;
};

std::vector<test::LoggedRecord> RecordsAt(std::uint32_t line) {
  std::vector<test::LoggedRecord> found;
  for (const test::LoggedRecord& record : test::TestLog().Records()) {
    if (record.sourceFile == kSource && record.line == line) found.push_back(record);
  }
  return found;
}

// Expects exactly one record of the client at line, and returns its text.
std::wstring OnlyRecordAt(std::uint32_t line, std::uint32_t level, const std::wstring& function) {
  const auto records = RecordsAt(line);
  EXPECT_EQ(records.size(), 1u) << "line " << line;
  if (records.size() != 1) return L"";
  EXPECT_EQ(records[0].level, level);
  EXPECT_EQ(records[0].function, L"Vorlund::QuorlinkClientImpl::" + function);
  return records[0].message;
}

QuorlinkClient::Callback Returning(ModuleStatus status) {
  return [status](std::shared_ptr<Message>) { return status; };
}

class QuorlinkClientImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestLog().Clear();
    client_->setModuleName(L"Harvelt");
  }

  std::shared_ptr<FakeBus> bus_ = std::make_shared<FakeBus>();
  std::unique_ptr<QuorlinkClientImpl> client_ = std::make_unique<QuorlinkClientImpl>(bus_);
};

// --- An unusable client ---------------------------------------------------------------------------------------

struct RefusedCall {
  const char* name;
  std::function<ModuleStatus(QuorlinkClientImpl&)> call;
  std::wstring function;
  std::uint32_t line;
};

// A client built without a shim must refuse every bus operation with MODULE_STATUS_INVALID_STATE
// and one level-4 record, and leave the caller's reply pointer as it was.
TEST(QuorlinkClientWithoutShim, RefusesEveryBusOperation) {
  const auto message = Message::create(L"Name", L"Sender", L"");
  const std::shared_ptr<Reply> untouched;
  std::shared_ptr<Reply> reply = untouched;
  const RefusedCall calls[] = {
      {"publish", [&](QuorlinkClientImpl& c) { return c.publish(message); }, L"publish", 98},
      {"request", [&](QuorlinkClientImpl& c) { return c.request(message, reply, 1); }, L"request", 58},
      {"subscribe", [](QuorlinkClientImpl& c) { return c.subscribe(L"Name", L"Alias", Returning(0)); },
       L"subscribe", 135},
      {"subscribe by name", [](QuorlinkClientImpl& c) { return c.subscribe(L"Name", Returning(0)); }, L"subscribe",
       135},
      {"subscribeFilter", [](QuorlinkClientImpl& c) { return c.subscribeFilter(L"N.*", L"Alias", Returning(0)); },
       L"subscribeFilter", 168},
      // The shim is checked before the expression is compiled.
      {"subscribeFilter by expression",
       [](QuorlinkClientImpl& c) { return c.subscribeFilter(L"Unbalanced(", Returning(0)); }, L"subscribeFilter",
       168},
      {"unsubscribe", [](QuorlinkClientImpl& c) { return c.unsubscribe(L"Alias"); }, L"unsubscribe", 197},
  };
  QuorlinkClientImpl client(nullptr);
  for (const RefusedCall& refused : calls) {
    SCOPED_TRACE(refused.name);
    test::TestLog().Clear();
    EXPECT_EQ(refused.call(client), MODULE_STATUS_INVALID_STATE);
    EXPECT_EQ(OnlyRecordAt(refused.line, 4, refused.function), L"Invalid message bus shim object.");
  }
  EXPECT_EQ(reply, untouched);
}

// --- Publishing -----------------------------------------------------------------------------------------------

struct PublishCase {
  std::uint32_t flags;
  bool republished;
};

TEST_F(QuorlinkClientImplTest, RepublishesAReplyWithoutNoCopyAsAPlainMessage) {
  // Read as a table: 0x1 and 0x3 are republished; 0x9, which differs from 0x1 only by 0x8, is not,
  // and neither are 0x8, 0x0 or 0x2.
  const PublishCase cases[] = {{0x1, true}, {0x3, true}, {0x9, false}, {0x8, false}, {0x0, false}, {0x2, false}};
  for (const PublishCase& c : cases) {
    SCOPED_TRACE(c.flags);
    // A fresh bus and client per case, so CallsOf sees only this case's publications.
    bus_ = std::make_shared<FakeBus>();
    client_ = std::make_unique<QuorlinkClientImpl>(bus_);
    const auto message = Message::create(L"Context.Retrieved", L"Harvelt", L"{}");
    message->header->flags = c.flags;
    message->header->replyId = 0x1122334455667788ull;

    EXPECT_EQ(client_->publish(message), MODULE_STATUS_SUCCESS);

    const auto calls = bus_->CallsOf("Publish");
    ASSERT_EQ(calls.size(), c.republished ? 2u : 1u);
    EXPECT_EQ(calls[0].message, message);
    EXPECT_EQ(calls[0].header.flags, c.flags);
    EXPECT_EQ(calls[0].header.replyId, 0x1122334455667788ull);
    if (c.republished) {
      // The copy is the same message object: the client clears the reply bit and reply id in the
      // caller's header and publishes it again.
      EXPECT_EQ(calls[1].message, message);
      EXPECT_EQ(calls[1].header.flags, c.flags & ~MESSAGE_FLAG_REPLY);
      EXPECT_EQ(calls[1].header.replyId, 0u);
      // The caller's own message keeps the cleared values.
      EXPECT_EQ(message->header->flags, c.flags & ~MESSAGE_FLAG_REPLY);
      EXPECT_EQ(message->header->replyId, 0u);
    } else {
      EXPECT_EQ(message->header->flags, c.flags);
      EXPECT_EQ(message->header->replyId, 0x1122334455667788ull);
    }
  }
}

TEST_F(QuorlinkClientImplTest, OnlyTheFirstPublicationsFailureIsReturned) {
  auto message = Message::create(L"Reply", L"Harvelt", L"");
  message->header->flags = MESSAGE_FLAG_REPLY;
  // The first publication fails with 5, so no copy is sent and the reply bit stays set.
  bus_->publishResults = {5};
  EXPECT_EQ(client_->publish(message), 5u);
  EXPECT_EQ(bus_->CallsOf("Publish").size(), 1u);
  EXPECT_EQ(OnlyRecordAt(105, 4, L"publish"), L"Failed to publish message. Error code 5.");
  EXPECT_EQ(message->header->flags, MESSAGE_FLAG_REPLY);

  test::TestLog().Clear();
  // This time the first publication succeeds and the copy fails with 7: the call still returns
  // success and notes the copy's failure at level 2. The count of 3 includes the one publication
  // from the first call.
  bus_->publishResults = {0, 7};
  EXPECT_EQ(client_->publish(message), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(bus_->CallsOf("Publish").size(), 3u);
  EXPECT_EQ(OnlyRecordAt(118, 2, L"publish"), L"Failed to publish non-reply copy of the message. Error code 7.");

  test::TestLog().Clear();
  EXPECT_EQ(client_->publish(nullptr), MODULE_STATUS_INVALID_PARAMETER);
  // The fake refuses a null message with MODULE_STATUS_INVALID_PARAMETER, and the client logs that
  // status as the error code.
  EXPECT_EQ(OnlyRecordAt(105, 4, L"publish"), L"Failed to publish message. Error code 2147483656.");
}

// --- Requests and replies -------------------------------------------------------------------------------------

TEST_F(QuorlinkClientImplTest, RequestIndexesCountUpAcrossFailedRequests) {
  const auto message = Message::create(L"Query", L"Harvelt", L"?");
  // The second request is refused with 6; the first and third are accepted.
  bus_->requestResults = {0, 6, 0};
  std::shared_ptr<Reply> first;
  const auto sentinel = std::shared_ptr<Reply>(first);
  std::shared_ptr<Reply> failed = sentinel;
  std::shared_ptr<Reply> third;
  const std::uint64_t value = 0xA1B2C3D4E5F60718ull;
  EXPECT_EQ(client_->request(message, first, value), MODULE_STATUS_SUCCESS);
  // A refused request must leave failed holding what it held before.
  EXPECT_EQ(client_->request(message, failed, value), 6u);
  EXPECT_EQ(client_->request(message, third, value), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(first);
  EXPECT_EQ(failed, sentinel);
  EXPECT_TRUE(third);
  EXPECT_EQ(OnlyRecordAt(85, 4, L"request"), L"Failed to make request. Error code 6.");

  const auto calls = bus_->CallsOf("Request");
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Indexes run 0, 1, 2: the refused request still used index 1.
    EXPECT_EQ(calls[i].replyIndex, i);
    EXPECT_EQ(calls[i].message, message);
    EXPECT_EQ(calls[i].value, value);
    EXPECT_NE(calls[i].context, nullptr);
    // Every request of one client goes out with the same reply context.
    EXPECT_EQ(calls[i].context, calls[0].context);
  }

  // The failed request's index is forgotten.
  test::TestLog().Clear();
  // The index of the refused request was not kept, so a late answer for it is turned away with
  // MODULE_STATUS_NOT_FOUND and a level-2 record.
  EXPECT_EQ(bus_->Answer(calls[1].context, 1, Message::create(L"Late", L"", L""), 0), MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(OnlyRecordAt(263, 2, L"replyCallback"), L"Reply index not found. Returning");
}

// What the bus answers, and how the requester's reply then reads.
struct ReplyCase {
  const char* name;
  bool withMessage;
  ModuleStatus busStatus;
  Vorlund::ReplyStatus expected;
};

// Only an accepted answer with a message makes the reply RECEIVED; a time-out makes it CANCELLED;
// every other answer, with or without a message, makes it ERROR.
const ReplyCase kReplyCases[] = {
    {"Answered", true, MODULE_STATUS_SUCCESS, Vorlund::REPLY_STATUS_RECEIVED},
    {"AnsweredWithoutMessage", false, MODULE_STATUS_SUCCESS, Vorlund::REPLY_STATUS_ERROR},
    {"TimedOutIsCancelled", false, MODULE_STATUS_TIMEOUT, Vorlund::REPLY_STATUS_CANCELLED},
    {"BusFailure", true, MODULE_STATUS_UNSUCCESSFUL, Vorlund::REPLY_STATUS_ERROR},
    {"NoSubscribers", false, MODULE_STATUS_NO_SUBSCRIBERS, Vorlund::REPLY_STATUS_ERROR},
};

class ReplyCaseTest : public QuorlinkClientImplTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyCaseTest, EachBusAnswerSettlesTheReplyOnce) {
  const ReplyCase& c = GetParam();
  std::shared_ptr<Reply> reply;
  ASSERT_EQ(client_->request(Message::create(L"Query", L"Harvelt", L"?"), reply, 0), MODULE_STATUS_SUCCESS);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->getStatus(), Vorlund::REPLY_STATUS_PENDING);
  const BusCall request = bus_->CallsOf("Request").at(0);

  const auto answer = c.withMessage ? Message::create(L"Answer", L"Peer", L"42") : nullptr;
  // FakeBus::Answer sends a null message only in the time-out shape, with null strings, so the
  // other cases without a message call the reply function directly.
  if (c.withMessage || c.busStatus == MODULE_STATUS_TIMEOUT) {
    EXPECT_EQ(bus_->Answer(request.context, request.replyIndex, answer, c.busStatus), MODULE_STATUS_SUCCESS);
  } else {
    // The trampoline passes an empty message on when none could be made.
    auto& replyFunction = *static_cast<ReplyFunction*>(request.context);
    EXPECT_EQ(replyFunction(request.replyIndex, nullptr, c.busStatus), MODULE_STATUS_SUCCESS);
  }

  EXPECT_EQ(reply->waitReply(), c.expected);
  EXPECT_EQ(reply->getStatus(), c.expected);
  if (c.expected == Vorlund::REPLY_STATUS_RECEIVED) {
    ASSERT_TRUE(reply->getMessage());
    EXPECT_EQ(reply->getMessage()->payload, L"42");
  } else {
    EXPECT_FALSE(reply->getMessage());
  }

  // A second answer for the same request finds nothing to settle.
  EXPECT_EQ(bus_->Answer(request.context, request.replyIndex, Message::create(L"Again", L"", L""), 0),
            MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(reply->getStatus(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(BusAnswers, ReplyCaseTest, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST_F(QuorlinkClientImplTest, AReplyThatArrivesBeforeRequestReturnsIsKept) {
  bus_->answerInsideRequest = true;
  std::shared_ptr<Reply> reply;
  ASSERT_EQ(client_->request(Message::create(L"Query", L"Harvelt", L"?"), reply, 0), MODULE_STATUS_SUCCESS);
  // A zero wait must already find the answer, so the client must not lose a reply that comes while
  // Request is still running.
  EXPECT_EQ(reply->waitFor(std::chrono::milliseconds(0)), Vorlund::REPLY_STATUS_RECEIVED);
  ASSERT_TRUE(reply->getMessage());
  EXPECT_EQ(reply->getMessage()->payload, L"early");
}

TEST_F(QuorlinkClientImplTest, PendingReplyWaitsOnlyAsLongAsAsked) {
  std::shared_ptr<Reply> reply;
  ASSERT_EQ(client_->request(Message::create(L"Query", L"Harvelt", L"?"), reply, 0), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(reply->waitFor(std::chrono::milliseconds(0)), Vorlund::REPLY_STATUS_PENDING);
  // That position's record comes from the reply, whose source differs from kSource, so RecordsAt
  // finds none for it here.
  EXPECT_EQ(RecordsAt(68).size(), 0u);  // that record belongs to the reply, not the client
  const BusCall request = bus_->CallsOf("Request").at(0);
  EXPECT_EQ(bus_->Answer(request.context, request.replyIndex, nullptr, MODULE_STATUS_TIMEOUT), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(reply->waitFor(std::chrono::milliseconds(0)), Vorlund::REPLY_STATUS_CANCELLED);
}

// --- Subscriptions --------------------------------------------------------------------------------------------

TEST_F(QuorlinkClientImplTest, SubscribesUnderTheModuleNameAndEndsAGroupNamesFirst) {
  std::vector<std::wstring> delivered;
  auto recordingAs = [&delivered](std::wstring tag) {
    return [&delivered, tag](std::shared_ptr<Message> message) {
      delivered.push_back(tag + L":" + message->payload);
      return MODULE_STATUS_SUCCESS;
    };
  };
  // Subscribed first, yet ended last: a group's name subscriptions are ended before its filters.
  ASSERT_EQ(client_->subscribeFilter(L"Context\\..*", L"group", recordingAs(L"filter")), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(client_->subscribe(L"Context.Retrieved", L"group", recordingAs(L"first")), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(client_->subscribe(L"Context.Other", L"group", recordingAs(L"second")), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(client_->subscribe(L"Elsewhere", recordingAs(L"alone")), MODULE_STATUS_SUCCESS);

  const auto calls = bus_->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].entry, "SubscribeFilter");
  EXPECT_EQ(calls[0].name, L"Context\\..*");
  EXPECT_EQ(calls[1].entry, "Subscribe");
  EXPECT_EQ(calls[1].name, L"Context.Retrieved");
  EXPECT_EQ(calls[2].name, L"Context.Other");
  EXPECT_EQ(calls[3].name, L"Elsewhere");
  for (const BusCall& call : calls) {
    // Every subscription goes to the bus under the module name set in SetUp, whatever the alias.
    EXPECT_EQ(call.subscriber, L"Harvelt");
    EXPECT_NE(call.context, nullptr);
  }

  // Each context reaches its own callback with the delivered message.
  EXPECT_EQ(bus_->Deliver(calls[1].id, Message::create(L"Context.Retrieved", L"Peer", L"1")), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(bus_->Deliver(calls[0].id, Message::create(L"Context.Retrieved", L"Peer", L"2")), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(delivered, (std::vector<std::wstring>{L"first:1", L"filter:2"}));

  EXPECT_EQ(client_->unsubscribe(L"group"), MODULE_STATUS_SUCCESS);
  const auto ended = bus_->CallsOf("Unsubscribe");
  ASSERT_EQ(ended.size(), 3u);
  // Ids were 1 for the filter, 2 and 3 for the names, 4 for "Elsewhere"; the group ends as 2, 3,
  // 1, and 4 stays live.
  EXPECT_EQ(ended[0].id, calls[1].id);
  EXPECT_EQ(ended[1].id, calls[2].id);
  EXPECT_EQ(ended[2].id, calls[0].id);
  EXPECT_TRUE(bus_->IsLive(calls[3].id));

  // The one-argument form's alias is the message name.
  EXPECT_EQ(client_->unsubscribe(L"Elsewhere"), MODULE_STATUS_SUCCESS);
  EXPECT_FALSE(bus_->IsLive(calls[3].id));
  // No "not found" record: the one-argument subscribe made an alias equal to the message name.
  EXPECT_TRUE(RecordsAt(206).empty());
}

TEST_F(QuorlinkClientImplTest, SubscriptionContextsStayPutWhileGroupsGrow) {
  // Many entries in one group, interleaved with new groups so that the alias map grows and rehashes.
  constexpr int kEntries = 300;
  // Each entry writes only its own slot, so a slot left at -1 shows a context that no longer led
  // to its callback.
  std::vector<int> reached(kEntries, -1);
  for (int i = 0; i < kEntries; ++i) {
    auto callback = [&reached, i](std::shared_ptr<Message>) {
      reached[i] = i;
      return MODULE_STATUS_SUCCESS;
    };
    // Even entries share the alias "shared"; odd ones each open a new alias, so the alias map
    // grows while the shared group keeps gaining entries.
    if (i % 2 == 0) {
      ASSERT_EQ(client_->subscribe(L"Name" + std::to_wstring(i), L"shared", callback), MODULE_STATUS_SUCCESS);
    } else {
      ASSERT_EQ(client_->subscribeFilter(L"Filter" + std::to_wstring(i), L"alias" + std::to_wstring(i), callback),
                MODULE_STATUS_SUCCESS);
    }
  }
  const auto calls = bus_->Calls();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kEntries));
  for (const BusCall& call : calls) {
    EXPECT_EQ(bus_->Deliver(call.id, Message::create(call.name, L"Peer", L"")), MODULE_STATUS_SUCCESS);
  }
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(reached[i], i);
}

TEST_F(QuorlinkClientImplTest, RefusedSubscriptionLeavesAnEmptyGroup) {
  // Both subscribe calls get 0, a refusal from the bus.
  bus_->subscribeResults = {0, 0};
  bool called = false;
  const auto noting = [&called](std::shared_ptr<Message>) {
    called = true;
    return MODULE_STATUS_SUCCESS;
  };
  EXPECT_EQ(client_->subscribe(L"Context.Retrieved", L"group", noting), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(OnlyRecordAt(150, 4, L"subscribe"),
            L"Failed to subscribe. Subscriber: Harvelt Alias: group Message name: Context.Retrieved");
  EXPECT_EQ(client_->subscribeFilter(L"Context\\..*", L"group", noting), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(OnlyRecordAt(185, 4, L"subscribeFilter"),
            L"Failed to subscribeFilter. Subscriber: Harvelt Alias: group Message nameRegex: Context\\..*");

  // Refused subscriptions are not stored, so local delivery finds no callback to run.
  client_->dispatchLocal(Message::create(L"Context.Retrieved", L"", L""));
  EXPECT_FALSE(called);

  test::TestLog().Clear();
  // The alias still exists with no entries: unsubscribe succeeds, makes no bus call and writes no
  // "not found" record.
  EXPECT_EQ(client_->unsubscribe(L"group"), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(bus_->CallsOf("Unsubscribe").empty());
  EXPECT_TRUE(RecordsAt(206).empty());
}

TEST_F(QuorlinkClientImplTest, UnknownAliasIsOnlyNoted) {
  // An unknown alias is not an error: success, a level-2 record, and no bus call.
  EXPECT_EQ(client_->unsubscribe(L"nobody"), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(OnlyRecordAt(206, 2, L"unsubscribe"), L"Subscription not found. Alias: nobody.");
  EXPECT_TRUE(bus_->Calls().empty());
}

TEST_F(QuorlinkClientImplTest, ExpressionThatDoesNotCompileStoresNothing) {
  // The regex is compiled before the bus is called, so regex_error escapes and nothing is
  // subscribed or stored.
  EXPECT_THROW(client_->subscribeFilter(L"Context.(Retrieved", Returning(0)), std::regex_error);
  EXPECT_TRUE(bus_->Calls().empty());
  EXPECT_EQ(client_->unsubscribe(L"Context.(Retrieved"), MODULE_STATUS_SUCCESS);
  // The alias of the one-argument form would be the expression itself; since nothing was stored,
  // ending it is noted as not found.
  EXPECT_EQ(RecordsAt(206).size(), 1u);
}

// --- Local delivery -------------------------------------------------------------------------------------------

TEST_F(QuorlinkClientImplTest, DispatchLocalMatchesNamesExactlyAndFiltersWhole) {
  std::vector<std::wstring> called;
  std::vector<std::shared_ptr<Message>> received;
  auto recordingAs = [&](std::wstring tag, ModuleStatus result) {
    return [&, tag, result](std::shared_ptr<Message> message) {
      called.push_back(tag);
      received.push_back(message);
      return result;
    };
  };
  // Filters must match the whole name: "Context\\..*" matches "Context.Retrieved", "Context" does
  // not. Names must match exactly, so the lower-case one is skipped too.
  ASSERT_EQ(client_->subscribeFilter(L"Context\\..*", L"group", recordingAs(L"filter", MODULE_STATUS_UNSUCCESSFUL)),
            0u);
  ASSERT_EQ(client_->subscribeFilter(L"Context", L"group", recordingAs(L"first word", 0)), 0u);
  ASSERT_EQ(client_->subscribe(L"Context.Retrieved", L"group", recordingAs(L"exact", MODULE_STATUS_NOT_FOUND)), 0u);
  ASSERT_EQ(client_->subscribe(L"context.retrieved", L"group", recordingAs(L"lower case", 0)), 0u);

  const auto message = Message::create(L"Context.Retrieved", L"Harvelt", L"{}");
  EXPECT_EQ(client_->dispatchLocal(message), MODULE_STATUS_SUCCESS);
  // Name matches run before filter matches, though the filter was subscribed first; the callbacks'
  // own statuses do not change dispatchLocal's success.
  EXPECT_EQ(called, (std::vector<std::wstring>{L"exact", L"filter"}));
  for (const auto& delivered : received) EXPECT_EQ(delivered, message);
  // Local delivery never goes through the bus.
  EXPECT_TRUE(bus_->CallsOf("Publish").empty());

  EXPECT_EQ(client_->dispatchLocal(nullptr), MODULE_STATUS_INVALID_PARAMETER);
}

TEST_F(QuorlinkClientImplTest, DispatchLocalLetsAnEmptyCallbackThrow) {
  // An empty Callback is accepted at subscribe time.
  ASSERT_EQ(client_->subscribe(L"Name", QuorlinkClient::Callback()), MODULE_STATUS_SUCCESS);
  EXPECT_THROW(client_->dispatchLocal(Message::create(L"Name", L"", L"")), std::bad_function_call);
  // Through the bus the same callback cannot throw into the bus library.
  EXPECT_EQ(bus_->Deliver(bus_->Calls().at(0).id, Message::create(L"Name", L"", L"")),
            MODULE_STATUS_UNKNOWN_EXCEPTION);
}

// --- Destruction ----------------------------------------------------------------------------------------------

TEST_F(QuorlinkClientImplTest, DestructionEndsEverySubscriptionThenStopsReplies) {
  auto probe = std::make_shared<int>(0);
  // The filter callback holds probe; once every subscription has ended, the test's probe must be
  // its only owner left.
  ASSERT_EQ(client_->subscribeFilter(L"A.*", L"one", [probe](std::shared_ptr<Message>) { return 0u; }), 0u);
  ASSERT_EQ(client_->subscribe(L"A1", L"one", Returning(0)), 0u);
  ASSERT_EQ(client_->subscribe(L"B1", L"two", Returning(0)), 0u);
  ASSERT_EQ(client_->subscribeFilter(L"B.*", L"two", Returning(0)), 0u);
  std::shared_ptr<Reply> pending;
  ASSERT_EQ(client_->request(Message::create(L"Query", L"Harvelt", L"?"), pending, 0), MODULE_STATUS_SUCCESS);
  const BusCall request = bus_->CallsOf("Request").at(0);

  // Ids are 1 (filter A.*) and 2 (A1) for "one", 3 (B1) and 4 (B.*) for "two"; calls 0 to 4 are
  // the four subscribes and the request.
  client_.reset();

  const auto calls = bus_->Calls();
  ASSERT_EQ(calls.size(), 10u);
  // Per group, names before filters; groups in any order.
  std::vector<std::uint32_t> ended;
  for (std::size_t i = 5; i < 9; ++i) {
    EXPECT_EQ(calls[i].entry, "Unsubscribe");
    ended.push_back(calls[i].id);
  }
  // Per group, names first: "one" ends as 2, 1 and "two" as 3, 4, in either group order.
  const std::vector<std::uint32_t> oneThenTwo = {2, 1, 3, 4};
  const std::vector<std::uint32_t> twoThenOne = {3, 4, 2, 1};
  EXPECT_TRUE(ended == oneThenTwo || ended == twoThenOne);
  // Replies are stopped only after every subscription has ended.
  EXPECT_EQ(calls[9].entry, "InvalidateReplyCallback");
  EXPECT_EQ(probe.use_count(), 1);

  // The pending request can no longer be answered, and its reply reports the loss.
  EXPECT_EQ(bus_->Answer(request.context, request.replyIndex, Message::create(L"Late", L"", L""), 0), kNotCalled);
  // The pending reply is settled with an error instead of being left pending forever.
  EXPECT_EQ(pending->waitReply(), Vorlund::REPLY_STATUS_ERROR);
}

// A reply that is already on its way when the client goes is delivered into live state; the destructor waits for it
// at the bus before freeing anything.
TEST_F(QuorlinkClientImplTest, ReplyRacingTheDestructorIsDeliveredBeforeTheStateGoes) {
  test::Watchdog watchdog;
  std::shared_ptr<Reply> reply;
  ASSERT_EQ(client_->request(Message::create(L"Query", L"Harvelt", L"?"), reply, 0), MODULE_STATUS_SUCCESS);
  const BusCall request = bus_->CallsOf("Request").at(0);

  test::Latch replyStarted, releaseReply, invalidateEntered;
  // Holds the bus thread inside Answer, after the reply is counted as running, until the
  // destructor has reached InvalidateReplyCallback.
  bus_->beforeReply = [&] {
    replyStarted.CountDown();
    releaseReply.Wait();
  };
  bus_->onInvalidate = [&] { invalidateEntered.CountDown(); };

  ModuleStatus answered = kNotCalled;
  std::thread busThread([&] {
    answered = bus_->Answer(request.context, request.replyIndex, Message::create(L"Answer", L"Peer", L"raced"), 0);
  });
  replyStarted.Wait();
  // Destruction runs on its own thread because it must block at InvalidateReplyCallback until the
  // held reply finishes.
  std::thread owner([&] { client_.reset(); });
  invalidateEntered.Wait();
  // Releasing only now proves the reply ran into live state while the destructor was already
  // waiting at the bus.
  releaseReply.CountDown();
  owner.join();
  busThread.join();

  EXPECT_EQ(answered, MODULE_STATUS_SUCCESS);
  EXPECT_EQ(reply->waitReply(), Vorlund::REPLY_STATUS_RECEIVED);
  ASSERT_TRUE(reply->getMessage());
  EXPECT_EQ(reply->getMessage()->payload, L"raced");
}

// --- Closing --------------------------------------------------------------------------------------------------

TEST_F(QuorlinkClientImplTest, CloseEndsTheTrafficForGoodButPublishing) {
  std::atomic<int> delivered{0};
  const QuorlinkClient::Callback counting = [&delivered](std::shared_ptr<Message>) {
    ++delivered;
    return MODULE_STATUS_SUCCESS;
  };
  ASSERT_EQ(client_->subscribe(L"A1", L"one", counting), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(client_->subscribeFilter(L"B.*", L"two", counting), MODULE_STATUS_SUCCESS);
  std::shared_ptr<Reply> pending;
  ASSERT_EQ(client_->request(Message::create(L"Query", L"Harvelt", L"?"), pending, 0), MODULE_STATUS_SUCCESS);
  const BusCall request = bus_->CallsOf("Request").at(0);

  client_->close();

  const auto calls = bus_->Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[3].entry, "Unsubscribe");
  EXPECT_EQ(calls[4].entry, "Unsubscribe");
  // Both subscriptions end, in either order, before replies are stopped.
  EXPECT_EQ(std::set<std::uint32_t>({calls[3].id, calls[4].id}), std::set<std::uint32_t>({calls[0].id, calls[1].id}));
  EXPECT_EQ(calls[5].entry, "InvalidateReplyCallback");
  // After close the bus can reach neither the reply context nor the ended subscription.
  EXPECT_EQ(bus_->Answer(request.context, request.replyIndex, Message::create(L"Late", L"", L""), 0), kNotCalled);
  EXPECT_EQ(bus_->Deliver(calls[0].id, Message::create(L"A1", L"Peer", L"")), kNotCalled);

  // Nothing can open a new road in.
  const auto message = Message::create(L"A1", L"Harvelt", L"");
  std::shared_ptr<Reply> reply;
  // Each refused call must log the "closed" text at level 4; unsubscribe is left out and publish
  // is tried last.
  const RefusedCall refusedCalls[] = {
      {"request", [&](QuorlinkClientImpl& c) { return c.request(message, reply, 1); }, L"request", 61},
      {"subscribe", [&](QuorlinkClientImpl& c) { return c.subscribe(L"A1", L"one", counting); }, L"subscribe", 138},
      {"subscribe by name", [&](QuorlinkClientImpl& c) { return c.subscribe(L"A1", counting); }, L"subscribe", 138},
      {"subscribeFilter", [&](QuorlinkClientImpl& c) { return c.subscribeFilter(L"A.*", L"one", counting); },
       L"subscribeFilter", 171},
      {"subscribeFilter by expression", [&](QuorlinkClientImpl& c) { return c.subscribeFilter(L"A.*", counting); },
       L"subscribeFilter", 171},
  };
  for (const RefusedCall& refused : refusedCalls) {
    SCOPED_TRACE(refused.name);
    test::TestLog().Clear();
    EXPECT_EQ(refused.call(*client_), MODULE_STATUS_INVALID_STATE);
    EXPECT_EQ(OnlyRecordAt(refused.line, 4, refused.function), L"Message bus client of Harvelt is closed.");
  }
  EXPECT_FALSE(reply);
  // None of the refused calls reached the bus.
  EXPECT_EQ(bus_->Calls().size(), 6u);
  // Local delivery still succeeds, but no subscription is left to run.
  EXPECT_EQ(client_->dispatchLocal(message), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(delivered.load(), 0);

  // Publishing still works after close.
  EXPECT_EQ(client_->publish(message), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(bus_->CallsOf("Publish").size(), 1u);
  client_.reset();
  // The destructor ends nothing again: still only the two Unsubscribe calls made by close.
  EXPECT_EQ(bus_->CallsOf("Unsubscribe").size(), 2u);
  EXPECT_EQ(pending->waitReply(), Vorlund::REPLY_STATUS_ERROR);
}

// The bus may already have begun a delivery when the subscription is being ended: once close has begun, that
// delivery does not reach the subscriber.
TEST_F(QuorlinkClientImplTest, DeliveryThatBeginsWhileCloseRunsDoesNotReachTheSubscriber) {
  std::atomic<int> delivered{0};
  ASSERT_EQ(client_->subscribe(L"Work", [&delivered](std::shared_ptr<Message>) {
    ++delivered;
    return MODULE_STATUS_SUCCESS;
  }),
            MODULE_STATUS_SUCCESS);
  const BusCall subscription = bus_->Calls().at(0);
  const auto message = Message::create(L"Work", L"Peer", L"");
  ModuleStatus lateDelivery = kNotCalled;
  // Runs the trampoline while Unsubscribe is inside the bus, the moment when a delivery the bus
  // already began could still arrive.
  bus_->onUnsubscribe = [&](std::uint32_t) {
    lateDelivery = Vorlund::subscriptionTrampoline(subscription.context, message->header.get(), message->name.c_str(),
                                                   message->sender.c_str(), message->payload.c_str());
  };

  client_->close();
  // The client turns that delivery away with MODULE_STATUS_INVALID_STATE instead of calling the
  // subscriber.
  EXPECT_EQ(lateDelivery, MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(delivered.load(), 0);
}

// A callback that ended its own subscription from inside itself is no longer one that the bus waits for; close
// still waits for it, and only then stops the replies, so that a request it made in time is dropped too.
TEST_F(QuorlinkClientImplTest, CloseWaitsForACallbackThatEndedItsOwnSubscription) {
  test::Watchdog watchdog;
  std::mutex eventsMutex;
  std::vector<std::string> events;
  const auto note = [&](const char* event) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(event);
  };
  test::Latch inCallback, release;
  ASSERT_EQ(client_->subscribe(L"Once", L"self",
                               [&](std::shared_ptr<Message>) {
                                 // Ends its own subscription first; the bus's Unsubscribe does not
                                 // wait for a callback on its own thread, so this returns while
                                 // the callback still runs.
                                 client_->unsubscribe(L"self");
                                 inCallback.CountDown();
                                 release.Wait();
                                 note("callback returns");
                                 return MODULE_STATUS_SUCCESS;
                               }),
            MODULE_STATUS_SUCCESS);
  ASSERT_EQ(client_->subscribe(L"Other", Returning(0)), MODULE_STATUS_SUCCESS);
  const std::uint32_t self = bus_->Calls().at(0).id;
  test::Latch otherEnded;
  // Signals once close has ended the other subscription, so the test knows close is under way.
  bus_->onUnsubscribe = [&](std::uint32_t id) {
    if (id != self) otherEnded.CountDown();
  };
  bus_->onInvalidate = [&] { note("replies stopped"); };

  std::thread busThread([&] { bus_->Deliver(self, Message::create(L"Once", L"Peer", L"")); });
  inCallback.Wait();
  test::Latch closed;
  std::thread owner([&] {
    client_->close();
    closed.CountDown();
  });
  otherEnded.Wait();
  // Close must still be waiting for the running callback, even though the bus no longer counts it.
  EXPECT_FALSE(closed.WaitFor(std::chrono::milliseconds(300))) << "close returned while a callback ran";
  release.CountDown();
  owner.join();
  busThread.join();
  // Replies are stopped only after the callback has returned.
  EXPECT_EQ(events, (std::vector<std::string>{"callback returns", "replies stopped"}));
  // The lambda uses events and note, which are gone by the time the fixture destroys the client
  // and calls InvalidateReplyCallback again.
  bus_->onInvalidate = nullptr;  // the client's destructor comes after this test's locals have gone
}

TEST_F(QuorlinkClientImplTest, CloseFromInsideACallbackDoesNotWaitForItself) {
  test::Watchdog watchdog;
  ASSERT_EQ(client_->subscribe(L"Last", [this](std::shared_ptr<Message>) {
    // Close from the delivery thread must not wait for the callback it is called from, or it would
    // deadlock.
    client_->close();
    return MODULE_STATUS_SUCCESS;
  }),
            MODULE_STATUS_SUCCESS);
  const std::uint32_t id = bus_->Calls().at(0).id;
  EXPECT_EQ(bus_->Deliver(id, Message::create(L"Last", L"Peer", L"")), MODULE_STATUS_SUCCESS);
  // The subscription still ends and replies are still stopped once.
  EXPECT_FALSE(bus_->IsLive(id));
  EXPECT_EQ(bus_->CallsOf("InvalidateReplyCallback").size(), 1u);
}

// --- Callbacks that call back into the client -----------------------------------------------------------------

struct Probe {
  // Sets the flag when the last owner of the probe lets go, so a test can tell whether a
  // callable's captures are still alive.
  explicit Probe(std::atomic<bool>& flag) : destroyed(flag) {}
  ~Probe() { destroyed = true; }
  std::atomic<bool>& destroyed;
  std::wstring text = L"still here";
};

TEST_F(QuorlinkClientImplTest, UnsubscribeFromInsideItsOwnCallbackKeepsTheCallableAlive) {
  std::atomic<bool> destroyed{false};
  bool aliveAfterUnsubscribe = false;
  std::wstring textAfterUnsubscribe;
  {
    auto probe = std::make_shared<Probe>(destroyed);
    // The subscription keeps the only copy of probe once this block ends, so unsubscribing from
    // inside would free the running callable unless the client keeps it alive until it returns.
    auto unsubscribingItself = [this, probe, &aliveAfterUnsubscribe, &textAfterUnsubscribe](std::shared_ptr<Message>) {
      EXPECT_EQ(client_->unsubscribe(L"self"), MODULE_STATUS_SUCCESS);
      aliveAfterUnsubscribe = !probe->destroyed;
      textAfterUnsubscribe = probe->text;
      return MODULE_STATUS_SUCCESS;
    };
    ASSERT_EQ(client_->subscribe(L"Once", L"self", unsubscribingItself), MODULE_STATUS_SUCCESS);
  }
  const std::uint32_t id = bus_->Calls().at(0).id;
  EXPECT_EQ(bus_->Deliver(id, Message::create(L"Once", L"Peer", L"")), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(aliveAfterUnsubscribe);
  EXPECT_EQ(textAfterUnsubscribe, L"still here");
  // Freed once its call returned, so the client keeps no copy after the subscription ends.
  EXPECT_TRUE(destroyed);  // released once its call returned
  EXPECT_FALSE(bus_->IsLive(id));
  EXPECT_EQ(bus_->Deliver(id, Message::create(L"Once", L"Peer", L"")), kNotCalled);
}

// The bus waits in Unsubscribe for the subscription's running callbacks; a callback that meanwhile subscribes on
// the same client must not be shut out.
TEST_F(QuorlinkClientImplTest, CallbackMaySubscribeWhileItsAliasIsEndedOnAnotherThread) {
  test::Watchdog watchdog;
  test::Latch inCallback, unsubscribeWaiting;
  ModuleStatus innerResult = kNotCalled;
  ASSERT_EQ(client_->subscribe(L"Work", L"worker",
                               [&](std::shared_ptr<Message>) {
                                 inCallback.CountDown();
                                 // Waits until the main thread is inside the bus's Unsubscribe,
                                 // which in turn waits for this callback to return.
                                 unsubscribeWaiting.Wait();
                                 // Subscribing here must not need anything the unsubscribe on the
                                 // main thread holds, or both threads would wait for ever.
                                 innerResult = client_->subscribe(L"FollowUp", Returning(0));
                                 return MODULE_STATUS_SUCCESS;
                               }),
            MODULE_STATUS_SUCCESS);
  const std::uint32_t id = bus_->Calls().at(0).id;
  bus_->onUnsubscribe = [&](std::uint32_t) { unsubscribeWaiting.CountDown(); };

  std::thread busThread([&] { bus_->Deliver(id, Message::create(L"Work", L"Peer", L"")); });
  inCallback.Wait();
  EXPECT_EQ(client_->unsubscribe(L"worker"), MODULE_STATUS_SUCCESS);
  busThread.join();

  EXPECT_EQ(innerResult, MODULE_STATUS_SUCCESS);
  // Call 0 is "Work"; call 1 is the follow-up made from inside the callback, which must have
  // become live.
  EXPECT_TRUE(bus_->IsLive(bus_->CallsOf("Subscribe").at(1).id));
}

// dispatchLocal holds the subscription lock across its callbacks; replies and bus deliveries on other threads go on
// meanwhile, and the callback itself may publish and request.
TEST_F(QuorlinkClientImplTest, DispatchLocalCallbackDoesNotHoldUpRepliesOrBusDeliveries) {
  test::Watchdog watchdog;
  std::shared_ptr<Reply> reply;
  ASSERT_EQ(client_->request(Message::create(L"Query", L"Harvelt", L"?"), reply, 0), MODULE_STATUS_SUCCESS);
  const BusCall request = bus_->CallsOf("Request").at(0);
  ASSERT_EQ(client_->subscribe(L"FromBus", Returning(0)), MODULE_STATUS_SUCCESS);
  const std::uint32_t busId = bus_->CallsOf("Subscribe").at(0).id;

  ModuleStatus answered = kNotCalled;
  ModuleStatus delivered = kNotCalled;
  ModuleStatus innerRequest = kNotCalled;
  std::shared_ptr<Reply> innerReply;
  // The inner request is answered inside Request, on the callback's own thread, while
  // dispatchLocal is still running.
  bus_->answerInsideRequest = true;
  ASSERT_EQ(client_->subscribe(L"Direct",
                               [&](std::shared_ptr<Message>) {
                                 // Joined inside the callback: if an answer or a bus delivery
                                 // needed something dispatchLocal holds, this join would never
                                 // return.
                                 std::thread busThread([&] {
                                   answered = bus_->Answer(request.context, request.replyIndex,
                                                           Message::create(L"Answer", L"Peer", L"x"), 0);
                                   delivered = bus_->Deliver(busId, Message::create(L"FromBus", L"Peer", L""));
                                 });
                                 busThread.join();
                                 innerRequest = client_->request(Message::create(L"Inner", L"Harvelt", L""),
                                                                 innerReply, 0);
                                 return client_->publish(Message::create(L"Out", L"Harvelt", L""));
                               }),
            MODULE_STATUS_SUCCESS);

  EXPECT_EQ(client_->dispatchLocal(Message::create(L"Direct", L"Host", L"")), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(answered, MODULE_STATUS_SUCCESS);
  EXPECT_EQ(delivered, MODULE_STATUS_SUCCESS);
  EXPECT_EQ(innerRequest, MODULE_STATUS_SUCCESS);
  EXPECT_EQ(reply->waitReply(), Vorlund::REPLY_STATUS_RECEIVED);
  EXPECT_EQ(innerReply->waitReply(), Vorlund::REPLY_STATUS_RECEIVED);
  // The only publication is the callback's own "Out"; dispatchLocal publishes nothing.
  EXPECT_EQ(bus_->CallsOf("Publish").size(), 1u);
}

// --- Many threads ---------------------------------------------------------------------------------------------

TEST_F(QuorlinkClientImplTest, ManyRequestersEachGetTheirOwnReply) {
  test::Watchdog watchdog;
  constexpr int kRequesters = 6;
  constexpr int kRequestsEach = 150;
  constexpr int kBusThreads = 3;

  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<BusCall> queue;
  bool closed = false;
  // Each accepted request is queued for the bus threads, which answer it later, out of order and
  // on threads other than the requester's.
  bus_->onRequest = [&](const BusCall& call) {
    std::lock_guard<std::mutex> lock(queueMutex);
    queue.push_back(call);
    queueChanged.notify_one();
  };
  std::vector<std::thread> busThreads;
  for (int t = 0; t < kBusThreads; ++t) {
    busThreads.emplace_back([&] {
      for (;;) {
        BusCall call;
        {
          std::unique_lock<std::mutex> lock(queueMutex);
          queueChanged.wait(lock, [&] { return closed || !queue.empty(); });
          // Returns only once closed is set and the queue is empty, so every queued request is
          // answered before the threads end.
          if (queue.empty()) return;
          call = queue.front();
          queue.pop_front();
        }
        // Every fifth request times out; the others are answered with their own payload.
        if (call.replyIndex % 5 == 4) {
          // Every fifth index gets a time-out: of indexes 0 to 9, indexes 4 and 9.
          bus_->Answer(call.context, call.replyIndex, nullptr, MODULE_STATUS_TIMEOUT);
        } else {
          bus_->Answer(call.context, call.replyIndex, Message::create(L"Answer", L"Peer", call.message->payload), 0);
        }
      }
    });
  }

  std::atomic<int> wrong{0};
  std::vector<std::thread> requesters;
  for (int r = 0; r < kRequesters; ++r) {
    requesters.emplace_back([&, r] {
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::wstring payload = std::to_wstring(r) + L"/" + std::to_wstring(i);
        std::shared_ptr<Reply> reply;
        if (client_->request(Message::create(L"Query", L"Harvelt", payload), reply, 0) != MODULE_STATUS_SUCCESS) {
          ++wrong;
          continue;
        }
        const Vorlund::ReplyStatus status = reply->waitReply();
        // A cancelled reply comes from an index that got a time-out and is not counted as wrong.
        if (status == Vorlund::REPLY_STATUS_CANCELLED) continue;
        if (status != Vorlund::REPLY_STATUS_RECEIVED || reply->getMessage()->payload != payload) ++wrong;
      }
    });
  }
  for (std::thread& requester : requesters) requester.join();
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    closed = true;
    // Wakes every bus thread; each drains what is left in the queue and then returns.
    queueChanged.notify_all();
  }
  for (std::thread& busThread : busThreads) busThread.join();

  EXPECT_EQ(wrong.load(), 0);
  const auto requests = bus_->CallsOf("Request");
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kRequesters * kRequestsEach));
  std::set<std::uint64_t> indexes;
  for (const BusCall& call : requests) indexes.insert(call.replyIndex);
  // All 900 indexes are distinct and the largest is 899, so across six threads they run exactly 0
  // to 899 with none missed or reused.
  EXPECT_EQ(indexes.size(), requests.size());
  EXPECT_EQ(*indexes.rbegin(), requests.size() - 1);
}

// Subscriptions come and go on several threads while bus threads deliver to whatever is live; every delivered
// callback must find its own state intact.
TEST_F(QuorlinkClientImplTest, SubscriptionChurnWhileBusThreadsDeliver) {
  test::Watchdog watchdog;
  constexpr int kOwners = 4;
  constexpr int kRounds = 200;
  constexpr std::uint32_t kMagic = 0x5AFE5AFE;
  std::atomic<bool> stop{false};
  std::atomic<int> corrupted{0};
  std::atomic<long> deliveries{0};

  // A callback that runs after its state was freed would most likely not find the magic value and
  // its own alias.
  struct State {
    std::uint32_t magic = kMagic;
    std::wstring owner;
  };

  std::vector<std::thread> deliverers;
  for (int d = 0; d < 3; ++d) {
    deliverers.emplace_back([&] {
      while (!stop) {
        // Delivers to a snapshot of live ids; a subscription that ends in between gives kNotCalled
        // and is not counted.
        for (const auto& live : bus_->Live()) {
          if (bus_->Deliver(live.first, Message::create(live.second, L"Peer", L"")) != kNotCalled) ++deliveries;
        }
      }
    });
  }
  std::vector<std::thread> owners;
  for (int o = 0; o < kOwners; ++o) {
    owners.emplace_back([&, o] {
      const std::wstring alias = L"owner" + std::to_wstring(o);
      for (int round = 0; round < kRounds; ++round) {
        auto state = std::make_shared<State>();
        state->owner = alias;
        auto check = [state, alias, &corrupted](std::shared_ptr<Message>) {
          if (state->magic != kMagic || state->owner != alias) ++corrupted;
          return MODULE_STATUS_SUCCESS;
        };
        // The fake accepts every subscribe, so each round ends two subscriptions, one by name and
        // one by filter.
        client_->subscribe(alias + L".name", alias, check);
        client_->subscribeFilter(alias + L"\\..*", alias, check);
        client_->dispatchLocal(Message::create(alias + L".name", L"Host", L""));
        client_->unsubscribe(alias);
      }
    });
  }
  for (std::thread& owner : owners) owner.join();
  stop = true;
  for (std::thread& deliverer : deliverers) deliverer.join();

  EXPECT_EQ(corrupted.load(), 0);
  // Four owners times 200 rounds times two subscriptions gives 1600 Unsubscribe calls, one for
  // each accepted subscription.
  EXPECT_EQ(bus_->CallsOf("Unsubscribe").size(), static_cast<std::size_t>(kOwners * kRounds * 2));
  RecordProperty("deliveries", static_cast<int>(deliveries.load()));
}

}  // namespace
