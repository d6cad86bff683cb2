// The stand-in bus library, loaded from the build folder and called through its exports by name, as the host does.

#include "common/ModuleStatus.h"
#include "standins/quorlink/QuorlinkContract.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/Latch.h"
#include "tests/harness/LoadedLibrary.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// How long a callback holds on to show that a caller waits for it. Only the order of events is checked, never a
// duration.
constexpr std::chrono::milliseconds kHoldWhileRunning(500);
// How long the first delivery waits for the first Publish to return. A delivery made inside Publish would wait for
// it in vain.
constexpr std::chrono::milliseconds kPublishReturns(10000);

// Written into the forced-failure settings as 0x80000006 and expected back unchanged from the
// export forced to fail.
constexpr std::uint32_t kForcedStatus = 0x80000006;

// Zeroed first so every field the test does not set is 0; the two bytes set here are checked on
// arrival by the delivery-order test.
MessageHeader makeHeader() {
  MessageHeader header;
  std::memset(&header, 0, sizeof(header));
  header.leadByte = 1;
  header.kindByte = 0x0B;
  return header;
}

// Filled by name in SetUp; a Bus keeps a reference to this struct, so it must outlive every Bus
// that uses it.
struct Api {
  NewMessageManagerFn newManager = nullptr;
  DestroyMessageManagerFn destroy = nullptr;
  InitializeMessageManagerFn initialize = nullptr;
  StartMessageManagerFn start = nullptr;
  StopMessageManagerFn stop = nullptr;
  PublishFn publish = nullptr;
  RequestFn request = nullptr;
  InvalidateReplyCallbackFn invalidateReplyCallback = nullptr;
  SubscribeFn subscribe = nullptr;
  SubscribeFilterFn subscribeFilter = nullptr;
  UnsubscribeFn unsubscribe = nullptr;
};

// GetProcAddress returns a generic function pointer; the cast through void* turns it into the
// typed signature. A missing export yields false, which SetUp turns into a failed assertion.
template <typename Function>
bool resolve(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return function != nullptr;
}

using MessageHandler = std::function<std::uint32_t(const MessageHeader&, const std::wstring&, const std::wstring&,
                                                   const std::wstring&)>;

// What a subscription's callback does with each message.
struct Subscriber {
  MessageHandler onMessage;

  // Handed to the bus together with the Subscriber as context; the context is cast back and the
  // message forwarded with its strings copied into std::wstring.
  static std::uint32_t callback(void* context, const MessageHeader* header, const wchar_t* name,
                                const wchar_t* sender, const wchar_t* payload) {
    return static_cast<Subscriber*>(context)->onMessage(*header, name, sender, payload);
  }
};

// One reply callback's data, copied so it can be read after the bus's pointers are gone; hasHeader
// and hasStrings tell a time-out, which has a null header and null strings, from a real answer.
struct Reply {
  std::uint64_t replyIndex = 0;
  bool hasHeader = false;
  bool hasStrings = false;
  std::wstring name;
  std::wstring sender;
  std::wstring payload;
  std::uint32_t status = 0;
  DWORD threadId = 0;
};

// The context of a request: records every reply callback and may act on it.
struct Requester {
  // Guards replies, which delivery threads append to while the test thread reads them.
  std::mutex mutex;
  std::vector<Reply> replies;
  // Counted down once per reply, after onReply returns, so waiting on it also waits for onReply to
  // finish.
  test::Latch count;
  // Optional action for each reply; its return value becomes the callback's return, and without
  // one the callback returns 0.
  std::function<std::uint32_t(const Reply&)> onReply;

  // Returns a copy taken under the lock, so the caller can iterate while later replies still
  // arrive.
  std::vector<Reply> received() {
    std::lock_guard<std::mutex> lock(mutex);
    return replies;
  }

  static std::uint32_t callback(void* context, std::uint64_t replyIndex, const MessageHeader* header,
                                const wchar_t* name, const wchar_t* sender, const wchar_t* payload,
                                std::uint32_t status) {
    // The context is the Requester that Bus::request passed.
    auto* self = static_cast<Requester*>(context);
    Reply reply;
    reply.replyIndex = replyIndex;
    reply.hasHeader = header != nullptr;
    // False only when all three strings are null, as in a time-out reply.
    reply.hasStrings = name != nullptr || sender != nullptr || payload != nullptr;
    if (name != nullptr) reply.name = name;
    if (sender != nullptr) reply.sender = sender;
    if (payload != nullptr) reply.payload = payload;
    reply.status = status;
    // Kept so a test can check that the reply ran on a delivery thread, not on the requesting one.
    reply.threadId = ::GetCurrentThreadId();
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->replies.push_back(reply);
    }
    // Runs outside the lock, so onReply may block or call back into the bus without holding mutex.
    const std::uint32_t result = self->onReply ? self->onReply(reply) : 0;
    self->count.CountDown();
    return result;
  }
};

// One instance of the bus. Declared after everything its callbacks use, it is destroyed first: DestroyMessageManager
// returns only when no callback runs any more.
class Bus {
 public:
  // With start false the instance is only created, so a test can subscribe or choose settings
  // before initialising it; if NewMessageManager yields no handle, nothing else is called.
  Bus(const Api& api, const std::wstring& settingsPath, bool start = true) : api_(api) {
    EXPECT_EQ(api_.newManager(&handle_), 0u);
    if (handle_ == nullptr) return;
    if (start) {
      EXPECT_EQ(api_.initialize(handle_, settingsPath.c_str()), 0u);
      EXPECT_EQ(api_.start(handle_), 0u);
    }
  }
  // Destroys only an instance still owned; after destroy() the handle is null and nothing is left
  // to do.
  ~Bus() {
    if (handle_ != nullptr) api_.destroy(handle_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  MessageManagerHandle* handle() const { return handle_; }

  // Gives up the handle before destroying it, so the destructor skips it and handle() returns null
  // afterwards.
  std::uint32_t destroy() { return api_.destroy(std::exchange(handle_, nullptr)); }

  // Returns the bus's subscription id, 0 when refused; the Subscriber stays in subscribers_ until
  // the Bus is gone, since the bus may call its context until then.
  std::uint32_t subscribe(const wchar_t* name, MessageHandler onMessage, bool filter = false) {
    // A deque of unique_ptr keeps each Subscriber at a fixed address while more are added.
    subscribers_.push_back(std::make_unique<Subscriber>());
    subscribers_.back()->onMessage = std::move(onMessage);
    return (filter ? api_.subscribeFilter : api_.subscribe)(handle_, subscribers_.back().get(),
                                                            &Subscriber::callback, name, L"test");
  }

  // The sender is always tester, and a fresh makeHeader is built for each call that gives no
  // header.
  std::uint32_t publish(const wchar_t* name, const wchar_t* payload, const MessageHeader& header = makeHeader()) {
    return api_.publish(handle_, &header, name, L"tester", payload);
  }

  // replyIndex comes back unchanged in the reply callback; a timeoutMs of 0 stands for the
  // configured default, as the time-out test shows.
  std::uint32_t request(Requester& requester, std::uint64_t replyIndex, const wchar_t* name, const wchar_t* payload,
                        std::uint64_t timeoutMs) {
    const MessageHeader header = makeHeader();
    return api_.request(handle_, replyIndex, &requester, &Requester::callback, &header, name, L"asker", payload,
                        timeoutMs);
  }

  // With one delivery thread, every delivery queued before has been made once this returns true. False when the
  // marker could not be sent.
  bool flush() {
    // Shared ownership lets the handler's copy keep the latch alive even if its delivery came
    // after flush returned.
    auto reached = std::make_shared<test::Latch>();
    const std::uint32_t id = subscribe(L"Test.Flush", [reached](const MessageHeader&, const std::wstring&,
                                                                 const std::wstring&, const std::wstring&) {
      reached->CountDown();
      return 0u;
    });
    // Waits only when both the marker subscription and its publication succeeded; otherwise the
    // wait would never end.
    const bool flushed = id != 0 && publish(L"Test.Flush", L"") == 0;
    if (flushed) reached->Wait();
    // The marker's Subscriber stays in subscribers_, so each flush adds one entry for the life of
    // the Bus.
    api_.unsubscribe(handle_, id);
    return flushed;
  }

 private:
  // A reference, not a copy: the fixture's Api must outlive the Bus.
  const Api& api_;
  MessageManagerHandle* handle_ = nullptr;
  // Members are destroyed after the destructor body, so these contexts outlive
  // DestroyMessageManager and the callbacks it waits for.
  std::deque<std::unique_ptr<Subscriber>> subscribers_;
};

// Accepts every message and returns 0.
MessageHandler ignore() {
  return [](const MessageHeader&, const std::wstring&, const std::wstring&, const std::wstring&) { return 0u; };
}

// The latch is captured by reference and must outlive the subscription.
MessageHandler count(test::Latch& counter) {
  return [&counter](const MessageHeader&, const std::wstring&, const std::wstring&, const std::wstring&) {
    counter.CountDown();
    return 0u;
  };
}

// Keeps its delivery thread until released, after telling that it runs.
MessageHandler holdUntilReleased(test::Latch& running, test::Latch& release) {
  // running is counted before blocking, so the test knows the delivery thread is taken before it
  // publishes more.
  return [&running, &release](const MessageHeader&, const std::wstring&, const std::wstring&, const std::wstring&) {
    running.CountDown();
    release.Wait();
    return 0u;
  };
}

// Runs an action at the very end of the thread that armed it, after the thread's own function has returned and
// before the thread counts as ended (a fiber-local storage callback).
class ThreadEndHook {
 public:
  // FlsAlloc registers run as the callback for the new index; if no index is left, index_ holds
  // FLS_OUT_OF_INDEXES and arm reports false.
  explicit ThreadEndHook(std::function<void()> action)
      : action_(std::move(action)), index_(::FlsAlloc(&ThreadEndHook::run)) {}
  // Frees the index only when one was allocated.
  ~ThreadEndHook() {
    if (index_ != FLS_OUT_OF_INDEXES) ::FlsFree(index_);
  }
  ThreadEndHook(const ThreadEndHook&) = delete;
  ThreadEndHook& operator=(const ThreadEndHook&) = delete;

  // On the thread whose end runs the action; false when it cannot be armed.
  bool arm() { return index_ != FLS_OUT_OF_INDEXES && ::FlsSetValue(index_, this); }

 private:
  // Receives the value stored by arm, which is this hook, so the hook must outlive the end of the
  // armed thread.
  static void WINAPI run(void* self) { static_cast<ThreadEndHook*>(self)->action_(); }

  std::function<void()> action_;
  const DWORD index_;
};

// CREATE_ALWAYS replaces any earlier file, so tests can rewrite the same settings file; a failed
// ASSERT only returns from this function.
void writeFile(const std::wstring& path, const std::string& bytes) {
  Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid());
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

std::string readFile(const std::wstring& path) {
  Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::string();
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read != 0) text.append(buffer, read);
  return text;
}

// Keeps only the low byte of each wide character; used for the paths and names written into the
// byte-oriented settings files.
std::string narrow(const std::wstring& text) {
  std::string result;
  for (wchar_t c : text) result += static_cast<char>(c);
  return result;
}

class QuorlinkStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any export that fails to resolve ends the test here, before a Bus is built.
    const test::LoadedLibrary& library = test::LoadedForTheProgram(L"Quorlink.dll");
    ASSERT_TRUE(library.module.valid()) << "LoadLibraryW failed with " << library.error;
    HMODULE module = library.module.get();
    ASSERT_TRUE(resolve(module, "NewMessageManager", api_.newManager));
    ASSERT_TRUE(resolve(module, "DestroyMessageManager", api_.destroy));
    ASSERT_TRUE(resolve(module, "InitializeMessageManager", api_.initialize));
    ASSERT_TRUE(resolve(module, "StartMessageManager", api_.start));
    ASSERT_TRUE(resolve(module, "StopMessageManager", api_.stop));
    ASSERT_TRUE(resolve(module, "Publish", api_.publish));
    ASSERT_TRUE(resolve(module, "Request", api_.request));
    ASSERT_TRUE(resolve(module, "InvalidateReplyCallback", api_.invalidateReplyCallback));
    ASSERT_TRUE(resolve(module, "Subscribe", api_.subscribe));
    ASSERT_TRUE(resolve(module, "SubscribeFilter", api_.subscribeFilter));
    ASSERT_TRUE(resolve(module, "Unsubscribe", api_.unsubscribe));

    // The scratch folder is made only after the library and every export are found.
    folder_.emplace(L"quorlink-standin");
  }

  // One test sets this process-wide variable; removing it keeps later tests' NewMessageManager
  // calls from reading its file.
  void TearDown() override {
    ::SetEnvironmentVariableW(QUORLINK_STANDIN_SETTINGS_VARIABLE, nullptr);
  }

  // A settings file in the test's folder, with the given lines.
  std::wstring settings(const std::string& text, const wchar_t* fileName = L"quorlink.ini") {
    // Returns the path, ready for InitializeMessageManager or the environment variable.
    const std::wstring path = folder_->PathOf(fileName);
    writeFile(path, text);
    return path;
  }

  // Every test that traces uses this one file in the scratch folder.
  std::wstring tracePath() const { return folder_->PathOf(L"trace.txt"); }

  // First made, last gone: it also watches the fixture's own clean-up.
  test::Watchdog watchdog_;
  Api api_;
  std::optional<test::ScratchFolder> folder_;
};

TEST_F(QuorlinkStandInTest, DeliversOnItsOwnThreadInPublishingOrderWithCopiedArguments) {
  constexpr int kMessages = 100;
  const DWORD caller = ::GetCurrentThreadId();
  test::Latch firstPublishReturned;
  test::Latch delivered;
  std::mutex mutex;
  std::vector<std::wstring> payloads;
  std::vector<DWORD> threads;
  bool ranInsidePublish = false;
  bool headerIntact = true;

  // Created but neither initialised nor started, to show that a subscription made before then is
  // kept.
  Bus bus(api_, L"", false);
  // Subscribed before the instance is initialised and started.
  ASSERT_NE(bus.subscribe(L"Test.Ordered",
                          [&](const MessageHeader& header, const std::wstring&, const std::wstring&,
                              const std::wstring& payload) {
                            // Only the first delivery waits; if Publish delivered before
                            // returning, the latch would not yet be counted and the wait would
                            // time out.
                            if (payloads.empty() && !firstPublishReturned.WaitFor(kPublishReturns)) {
                              ranInsidePublish = true;
                            }
                            std::lock_guard<std::mutex> lock(mutex);
                            payloads.push_back(payload);
                            threads.push_back(::GetCurrentThreadId());
                            // messageSize and opaque[80] are set only on the test's header, so
                            // matching values prove the header's contents were passed through.
                            headerIntact = headerIntact && header.leadByte == 1 && header.kindByte == 0x0B &&
                                           header.messageSize == 0x1234 && header.opaque[80] == 0x5A;
                            delivered.CountDown();
                            return 0u;
                          }),
            0u);
  ASSERT_EQ(api_.initialize(bus.handle(), L""), 0u);
  ASSERT_EQ(api_.start(bus.handle()), 0u);

  MessageHeader header = makeHeader();
  header.messageSize = 0x1234;  // never used to measure the strings
  header.opaque[80] = 0x5A;
  for (int i = 0; i < kMessages; ++i) {
    std::wstring payload = std::to_wstring(i);
    ASSERT_EQ(bus.publish(L"Test.Ordered", payload.c_str(), header), 0u);
    // Overwriting the caller's buffer right after Publish: payload i still arriving as its digits
    // proves the bus kept its own copy.
    payload.assign(payload.size(), L'X');  // the bus must have copied it
    if (i == 0) firstPublishReturned.CountDown();
  }
  // All 100 deliveries must have arrived before the vectors are read.
  delivered.WaitForArrivals(kMessages);

  EXPECT_FALSE(ranInsidePublish);
  EXPECT_TRUE(headerIntact);
  std::lock_guard<std::mutex> lock(mutex);
  // Index i holding the digits of i shows delivery kept publishing order.
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(payloads[i], std::to_wstring(i));
  for (DWORD thread : threads) {
    EXPECT_NE(thread, caller);
    EXPECT_EQ(thread, threads.front());  // one delivery thread by default
  }
}

// One row: the name or pattern, whether SubscribeFilter is used, the published name and whether it
// should arrive.
struct MatchCase {
  const wchar_t* pattern;
  bool filter;
  const wchar_t* published;
  bool delivered;
};

class SubscriptionMatchTest : public QuorlinkStandInTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(SubscriptionMatchTest, MatchesTheWholeName) {
  test::Latch received;
  Bus bus(api_, L"");
  // filter true routes the subscription through SubscribeFilter, which takes a regular expression.
  ASSERT_NE(bus.subscribe(GetParam().pattern, count(received), GetParam().filter), 0u);
  ASSERT_EQ(bus.publish(GetParam().published, L"{}"), 0u);
  // With the single default delivery thread, the flush marker is delivered after the published
  // message, so the count is final.
  ASSERT_TRUE(bus.flush());
  EXPECT_EQ(received.Arrivals(), GetParam().delivered ? 1u : 0u);
}

// Exact names match whole and case-sensitively; filter patterns must match the whole name too, so
// Context or Retrieved alone miss Context.Retrieved, they are case-sensitive, an unescaped dot
// matches any character such as X, and x* matches the empty name.
INSTANTIATE_TEST_SUITE_P(
    ExactAndFiltered, SubscriptionMatchTest,
    ::testing::Values(MatchCase{L"Context.Retrieved", false, L"Context.Retrieved", true},
                      MatchCase{L"Context.Retrieved", false, L"context.retrieved", false},
                      MatchCase{L"Context", false, L"Context.Retrieved", false},
                      MatchCase{L"Context.Retrieved", false, L"Context.Retrieved.More", false},
                      MatchCase{L"Context\\..*", true, L"Context.Retrieved", true},
                      MatchCase{L"[A-Z]\\w+\\.Retrieved", true, L"Context.Retrieved", true},
                      MatchCase{L"Context", true, L"Context.Retrieved", false},
                      MatchCase{L"Retrieved", true, L"Context.Retrieved", false},
                      MatchCase{L"context\\..*", true, L"Context.Retrieved", false},
                      MatchCase{L"Context.Retrieved", true, L"ContextXRetrieved", true},
                      MatchCase{L"x*", true, L"", true}));

TEST_F(QuorlinkStandInTest, RefusesBadSubscriptionsAndNeverReusesIds) {
  Bus bus(api_, L"");
  // A local context only; no message is published to any of these subscriptions.
  Subscriber subscriber{ignore()};
  // Refused with id 0: a null callback, an empty or null name, an unbalanced parenthesis, an
  // unclosed class, a null filter callback and a null handle.
  EXPECT_EQ(api_.subscribe(bus.handle(), &subscriber, nullptr, L"Test.Name", L"test"), 0u);
  EXPECT_EQ(api_.subscribe(bus.handle(), &subscriber, &Subscriber::callback, L"", L"test"), 0u);
  EXPECT_EQ(api_.subscribe(bus.handle(), &subscriber, &Subscriber::callback, nullptr, L"test"), 0u);
  EXPECT_EQ(api_.subscribeFilter(bus.handle(), &subscriber, &Subscriber::callback, L"(", L"test"), 0u);
  EXPECT_EQ(api_.subscribeFilter(bus.handle(), &subscriber, &Subscriber::callback, L"[a-", L"test"), 0u);
  EXPECT_EQ(api_.subscribeFilter(bus.handle(), &subscriber, nullptr, L".*", L"test"), 0u);
  EXPECT_EQ(api_.subscribe(nullptr, &subscriber, &Subscriber::callback, L"Test.Name", L"test"), 0u);

  const std::uint32_t first = api_.subscribe(bus.handle(), &subscriber, &Subscriber::callback, L"Test.Name", L"a");
  // A null last argument is accepted.
  const std::uint32_t second = api_.subscribeFilter(bus.handle(), &subscriber, &Subscriber::callback, L"Test\\..*",
                                                    nullptr);
  EXPECT_NE(first, 0u);
  EXPECT_GT(second, first);
  EXPECT_EQ(api_.unsubscribe(bus.handle(), second), 0u);
  // Unsubscribing the same id again reports MODULE_STATUS_NOT_FOUND.
  EXPECT_EQ(api_.unsubscribe(bus.handle(), second), MODULE_STATUS_NOT_FOUND);
  const std::uint32_t third = api_.subscribe(bus.handle(), &subscriber, &Subscriber::callback, L"Test.Name", L"a");
  // Ids keep rising after an unsubscribe, so an old id cannot name a new subscription.
  EXPECT_GT(third, second);
  EXPECT_EQ(api_.unsubscribe(bus.handle(), first), 0u);
  EXPECT_EQ(api_.unsubscribe(bus.handle(), third), 0u);
}

TEST_F(QuorlinkStandInTest, InstancesAreIndependent) {
  test::Latch first;
  test::Latch second;
  Bus one(api_, L"");
  Bus two(api_, L"");
  ASSERT_NE(one.handle(), two.handle());
  ASSERT_NE(one.subscribe(L"Test.Shared", count(first)), 0u);
  ASSERT_NE(two.subscribe(L"Test.Shared", count(second)), 0u);
  ASSERT_EQ(one.publish(L"Test.Shared", L"1"), 0u);
  // Flushing both lets any stray delivery to the second instance arrive before it is counted.
  ASSERT_TRUE(one.flush());
  ASSERT_TRUE(two.flush());
  EXPECT_EQ(first.Arrivals(), 1u);
  EXPECT_EQ(second.Arrivals(), 0u);
}

TEST_F(QuorlinkStandInTest, RoutesTheReplyToItsRequesterExactlyOnce) {
  Requester requester;
  test::Latch questions;
  test::Latch ordinaryReplies;
  std::uint64_t seenRequestId = 0;
  std::uint32_t seenFlags = 0;
  std::vector<std::uint32_t> replyResults;

  Bus bus(api_, L"");
  ASSERT_NE(bus.subscribe(L"Test.Question",
                          [&](const MessageHeader& header, const std::wstring&, const std::wstring&,
                              const std::wstring& payload) {
                            // Written on the delivery thread and read only after the flush below
                            // has run.
                            seenRequestId = header.requestId;
                            seenFlags = header.flags;
                            // The answer travels back with the request's header; the second is one too many.
                            MessageHeader reply = header;
                            const std::wstring answer = L"answer to " + payload;
                            // Both publications are accepted: the first is routed to the
                            // requester, and the second, though it carries the same header, is not
                            // refused.
                            replyResults.push_back(bus.publish(L"Test.Answer", answer.c_str(), reply));
                            replyResults.push_back(bus.publish(L"Test.Answer", L"again", reply));
                            questions.CountDown();
                            return 0u;
                          }),
            0u);
  ASSERT_NE(bus.subscribe(L"Test.Answer", count(ordinaryReplies)), 0u);

  // replyIndex 42 must come back unchanged; the 60 second time-out leaves the answer well ahead of
  // any expiry.
  ASSERT_EQ(bus.request(requester, 42, L"Test.Question", L"q", 60000), 0u);
  requester.count.WaitForArrivals(1);
  // The flush makes the repeated answer reach the ordinary subscriber before the counts are read.
  ASSERT_TRUE(bus.flush());

  EXPECT_EQ(questions.Arrivals(), 1u);
  EXPECT_NE(seenRequestId, 0u);
  // The question reaches its subscriber with a nonzero requestId and the reply flag set in the
  // header.
  EXPECT_EQ(seenFlags & QUORLINK_FLAG_REPLY, QUORLINK_FLAG_REPLY);
  EXPECT_EQ(replyResults, (std::vector<std::uint32_t>{0, 0}));
  const std::vector<Reply> replies = requester.received();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].replyIndex, 42u);
  EXPECT_EQ(replies[0].status, 0u);
  EXPECT_TRUE(replies[0].hasHeader);
  EXPECT_EQ(replies[0].name, L"Test.Answer");
  // tester, not asker, because the answer was published through Bus::publish.
  EXPECT_EQ(replies[0].sender, L"tester");
  EXPECT_EQ(replies[0].payload, L"answer to q");
  // The reply callback runs on a delivery thread, not on the test thread.
  EXPECT_NE(replies[0].threadId, ::GetCurrentThreadId());
  // Only the repeated answer, no longer awaited, reaches the ordinary subscribers.
  EXPECT_EQ(ordinaryReplies.Arrivals(), 1u);
}

TEST_F(QuorlinkStandInTest, AnswersAnUnansweredRequestOnceWithTimeout) {
  Requester withDefault;
  Requester withOwn;
  // DefaultReplyTimeoutMs=1 makes a request with timeout 0 expire after one millisecond.
  Bus bus(api_, settings("DefaultReplyTimeoutMs=1\n"));
  ASSERT_NE(bus.subscribe(L"Test.Silent", ignore()), 0u);

  ASSERT_EQ(bus.request(withDefault, 1, L"Test.Silent", L"", 0), 0u);  // 0: the configured default
  // This request brings its own 5 millisecond time-out.
  ASSERT_EQ(bus.request(withOwn, 2, L"Test.Silent", L"", 5), 0u);
  withDefault.count.WaitForArrivals(1);
  withOwn.count.WaitForArrivals(1);
  // The flush lets any second reply arrive before the lists are checked.
  ASSERT_TRUE(bus.flush());

  for (Requester* requester : {&withDefault, &withOwn}) {
    const std::vector<Reply> replies = requester->received();
    ASSERT_EQ(replies.size(), 1u);
    // A time-out is answered once with MODULE_STATUS_TIMEOUT and a null header and strings.
    EXPECT_EQ(replies[0].status, MODULE_STATUS_TIMEOUT);
    EXPECT_FALSE(replies[0].hasHeader);
    EXPECT_FALSE(replies[0].hasStrings);
  }
  EXPECT_EQ(withDefault.received()[0].replyIndex, 1u);
  EXPECT_EQ(withOwn.received()[0].replyIndex, 2u);
}

TEST_F(QuorlinkStandInTest, RefusesARequestNobodySubscribesToWithoutCallback) {
  Requester requester;
  Bus bus(api_, settings("DefaultReplyTimeoutMs=1\n"));
  // With no subscriber the request is refused at once, and no reply for index 1 follows.
  ASSERT_EQ(bus.request(requester, 1, L"Test.Nobody", L"", 0), MODULE_STATUS_NO_SUBSCRIBERS);

  // Time-outs are answered in the order of their deadlines: had the refused request been kept, its time-out would
  // come first.
  ASSERT_NE(bus.subscribe(L"Test.Silent", ignore()), 0u);
  ASSERT_EQ(bus.request(requester, 2, L"Test.Silent", L"", 1), 0u);
  requester.count.WaitForArrivals(1);
  // Destroy returns only when no callback runs, so the reply list is final once it returns.
  EXPECT_EQ(bus.destroy(), 0u);
  const std::vector<Reply> replies = requester.received();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].replyIndex, 2u);
}

TEST_F(QuorlinkStandInTest, UnsubscribeReturnsOnlyAfterTheRunningCallbackReturned) {
  test::Latch entered;
  test::Latch unsubscribeCalled;
  test::Latch unsubscribeReturned;
  std::atomic<bool> returnedWhileRunning{true};
  std::atomic<bool> callbackReturned{false};

  Bus bus(api_, L"");
  const std::uint32_t id = bus.subscribe(L"Test.Slow", [&](const MessageHeader&, const std::wstring&,
                                                           const std::wstring&, const std::wstring&) {
    entered.CountDown();
    unsubscribeCalled.Wait();
    // The callback stays for a while after Unsubscribe was called; Unsubscribe must not come back meanwhile.
    returnedWhileRunning = unsubscribeReturned.WaitFor(kHoldWhileRunning);
    callbackReturned = true;
    return 0u;
  });
  ASSERT_NE(id, 0u);
  ASSERT_EQ(bus.publish(L"Test.Slow", L""), 0u);
  entered.Wait();

  // Counted just before calling Unsubscribe, so the callback starts its wait while Unsubscribe is
  // under way.
  unsubscribeCalled.CountDown();
  EXPECT_EQ(api_.unsubscribe(bus.handle(), id), 0u);
  // callbackReturned already true right after Unsubscribe returns shows that it waited for the
  // callback.
  EXPECT_TRUE(callbackReturned);
  unsubscribeReturned.CountDown();
  EXPECT_FALSE(returnedWhileRunning);
}

TEST_F(QuorlinkStandInTest, StressNoCallbackAfterUnsubscribeReturnedWithSeveralDeliveryThreads) {
  constexpr int kSubscriptions = 16;
  constexpr int kPublishers = 2;
  constexpr int kMessagesEach = 400;
  // One per subscription; ended is set once Unsubscribe has returned, and any call that sees it
  // counts as late.
  struct Watched {
    std::atomic<bool> ended{false};
    std::atomic<int> lateCalls{0};
    test::Latch calls;
  };
  std::vector<std::unique_ptr<Watched>> watched;
  for (int i = 0; i < kSubscriptions; ++i) watched.push_back(std::make_unique<Watched>());
  std::vector<std::thread> publishers;

  // Four delivery threads, so calls to a subscription can run on other threads while the test
  // thread unsubscribes it.
  Bus bus(api_, settings("DeliveryThreads=4\n"));
  std::vector<std::uint32_t> ids;
  for (auto& entry : watched) {
    Watched* w = entry.get();
    ids.push_back(bus.subscribe(L"Test.Stress", [w](const MessageHeader&, const std::wstring&, const std::wstring&,
                                                     const std::wstring&) {
      if (w->ended) ++w->lateCalls;
      w->calls.CountDown();
      return 0u;
    }));
    ASSERT_NE(ids.back(), 0u);
  }
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&] {
      // Two publishers times 400 messages, each delivered to every subscription still held; the
      // Publish results are not checked here.
      for (int i = 0; i < kMessagesEach; ++i) bus.publish(L"Test.Stress", L"");
    });
  }
  // Each subscription ends while deliveries to it are under way on the other threads.
  for (int i = 0; i < kSubscriptions; ++i) {
    // Subscription i ends after at least i+1 calls, so each ends at a different point in the
    // stream.
    watched[i]->calls.WaitForArrivals(1 + i);
    EXPECT_EQ(api_.unsubscribe(bus.handle(), ids[i]), 0u);
    // Set only after Unsubscribe returned, so a callback that sees it came too late.
    watched[i]->ended = true;
  }
  for (auto& publisher : publishers) publisher.join();
  // Destroy ends every callback before the late counts are read.
  EXPECT_EQ(bus.destroy(), 0u);
  for (int i = 0; i < kSubscriptions; ++i) EXPECT_EQ(watched[i]->lateCalls.load(), 0) << "subscription " << i;
}

TEST_F(QuorlinkStandInTest, UnsubscribeFromInsideItsOwnCallbackDoesNotWaitForItself) {
  test::Latch received;
  // Atomic because it is written on the test thread and read on the delivery thread.
  std::atomic<std::uint32_t> id{0};
  std::uint32_t unsubscribed = 0xFFFFFFFF;

  Bus bus(api_, L"");
  id = bus.subscribe(L"Test.Once", [&](const MessageHeader&, const std::wstring&, const std::wstring&,
                                       const std::wstring&) {
    // The call for which CountDown returns 1 unsubscribes from inside its own callback;
    // Unsubscribe must return 0 rather than wait for that call.
    if (received.CountDown() == 1) unsubscribed = api_.unsubscribe(bus.handle(), id);
    return 0u;
  });
  ASSERT_NE(id.load(), 0u);
  // Of three publications only the first arrives: the other two are still queued when the
  // subscription ends and are dropped.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(bus.publish(L"Test.Once", L""), 0u);
  ASSERT_TRUE(bus.flush());
  EXPECT_EQ(unsubscribed, 0u);
  EXPECT_EQ(received.Arrivals(), 1u);
}

TEST_F(QuorlinkStandInTest, UnsubscribeDropsDeliveriesStillQueued) {
  test::Latch blocking;
  test::Latch release;
  test::Latch received;
  Bus bus(api_, L"");
  ASSERT_NE(bus.subscribe(L"Test.Block", holdUntilReleased(blocking, release)), 0u);
  const std::uint32_t id = bus.subscribe(L"Test.Queued", count(received));
  ASSERT_EQ(bus.publish(L"Test.Block", L""), 0u);
  blocking.Wait();
  // With one delivery thread, this publication waits behind the held delivery while Unsubscribe
  // runs.
  ASSERT_EQ(bus.publish(L"Test.Queued", L""), 0u);  // behind the blocked delivery
  EXPECT_EQ(api_.unsubscribe(bus.handle(), id), 0u);
  release.CountDown();
  // After the release the queued delivery would come before the flush marker, so zero arrivals
  // shows it was dropped.
  ASSERT_TRUE(bus.flush());
  EXPECT_EQ(received.Arrivals(), 0u);
}

TEST_F(QuorlinkStandInTest, InvalidatedReplyCallbackGetsNoCallForRequestsPendingBefore) {
  test::Latch blocking;
  test::Latch release;
  Requester answered;
  Requester expiring;
  Requester later;
  Bus bus(api_, L"");
  ASSERT_NE(bus.subscribe(L"Test.Block", holdUntilReleased(blocking, release)), 0u);
  ASSERT_NE(bus.subscribe(L"Test.Question",
                          [&](const MessageHeader& header, const std::wstring&, const std::wstring&,
                              const std::wstring& payload) {
                            // Only the question with this payload is answered, with the request's
                            // header, so the answer is routed as its reply.
                            if (payload == L"answer me") bus.publish(L"Test.Answer", L"answer", header);
                            return 0u;
                          }),
            0u);

  // The only delivery thread is held, so neither the answer nor the time-out can be made before the invalidation.
  ASSERT_EQ(bus.publish(L"Test.Block", L""), 0u);
  blocking.Wait();
  ASSERT_EQ(bus.request(answered, 1, L"Test.Question", L"answer me", 60000), 0u);
  // The 1 millisecond time-out expires while the delivery thread is held, so its reply is pending
  // too.
  ASSERT_EQ(bus.request(expiring, 2, L"Test.Question", L"stay silent", 1), 0u);
  // Invalidation is keyed on the callback function, so it covers every Requester that uses
  // Requester::callback: both pending requests lose their replies.
  EXPECT_EQ(api_.invalidateReplyCallback(bus.handle(), &Requester::callback), 0u);
  // A request made afterwards through the same callback is served as usual.
  ASSERT_EQ(bus.request(later, 3, L"Test.Question", L"stay silent", 1), 0u);
  release.CountDown();

  // later's time-out shows the thread is free again; the flush then lets anything for answered or
  // expiring arrive before the empty checks.
  later.count.WaitForArrivals(1);
  ASSERT_TRUE(bus.flush());
  EXPECT_TRUE(answered.received().empty());
  EXPECT_TRUE(expiring.received().empty());
  ASSERT_EQ(later.received().size(), 1u);
  EXPECT_EQ(later.received()[0].status, MODULE_STATUS_TIMEOUT);
}

TEST_F(QuorlinkStandInTest, InvalidateReplyCallbackReturnsOnlyAfterTheRunningReplyReturned) {
  test::Latch entered;
  test::Latch invalidateCalled;
  test::Latch invalidateReturned;
  std::atomic<bool> returnedWhileRunning{true};
  std::atomic<bool> replyReturned{false};
  Requester requester;
  // Runs inside Requester::callback on the delivery thread, for the time-out of request 7.
  requester.onReply = [&](const Reply&) {
    entered.CountDown();
    invalidateCalled.Wait();
    // As in the Unsubscribe test: WaitFor stays false while InvalidateReplyCallback is held up.
    returnedWhileRunning = invalidateReturned.WaitFor(kHoldWhileRunning);
    replyReturned = true;
    return 0u;
  };

  Bus bus(api_, L"");
  ASSERT_NE(bus.subscribe(L"Test.Silent", ignore()), 0u);
  ASSERT_EQ(bus.request(requester, 7, L"Test.Silent", L"", 1), 0u);
  entered.Wait();

  invalidateCalled.CountDown();
  // Called after invalidateCalled was counted, so the reply is inside its wait.
  EXPECT_EQ(api_.invalidateReplyCallback(bus.handle(), &Requester::callback), 0u);
  EXPECT_TRUE(replyReturned);
  invalidateReturned.CountDown();
  EXPECT_FALSE(returnedWhileRunning);
}

TEST_F(QuorlinkStandInTest, InvalidateReplyCallbackFromInsideTheReplyDoesNotWaitForItself) {
  Requester requester;
  std::uint32_t invalidated = 0xFFFFFFFF;
  Bus bus(api_, L"");
  requester.onReply = [&](const Reply&) {
    // Invalidation from inside the reply it covers must return 0 rather than wait for that reply.
    invalidated = api_.invalidateReplyCallback(bus.handle(), &Requester::callback);
    return 0u;
  };
  ASSERT_NE(bus.subscribe(L"Test.Silent", ignore()), 0u);
  ASSERT_EQ(bus.request(requester, 1, L"Test.Silent", L"", 1), 0u);
  // count is counted after onReply returns, so invalidated holds its result once this returns.
  requester.count.WaitForArrivals(1);
  EXPECT_EQ(invalidated, 0u);
}

TEST_F(QuorlinkStandInTest, DestroyWithCallbacksInFlightLeavesNoThreadBehind) {
  constexpr int kThreads = 4;
  test::Latch entered;
  test::Latch finished;
  std::atomic<int> running{0};
  test::Latch destroyCalled;
  test::Latch release;
  test::Latch destroyReturned;
  // The first delivery thread stays a while at its very end, after its last callback: a Destroy that does not wait
  // for its threads to end returns meanwhile and finds that thread still there.
  ThreadEndHook lingerAtTheEnd([&destroyReturned] { destroyReturned.WaitFor(kHoldWhileRunning); });
  // Records whether arming succeeded; read under the mutex after destroy.
  bool lingering = false;
  std::mutex mutex;
  // One handle per callback call, so a thread that makes several calls appears several times.
  std::vector<Zephrane::UniqueHandle> deliveryThreads;

  Bus bus(api_, settings("DeliveryThreads=4\n"));
  ASSERT_NE(bus.subscribe(L"Test.Busy", [&](const MessageHeader&, const std::wstring&, const std::wstring&,
                                            const std::wstring&) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // SYNCHRONIZE is enough to wait on the thread; the handle is opened inside the callback,
      // where the delivery thread's id is at hand.
      deliveryThreads.emplace_back(::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId()));
      // Only the first callback arms the hook, on its own delivery thread.
      if (deliveryThreads.size() == 1) lingering = lingerAtTheEnd.arm();
    }
    ++running;
    entered.CountDown();
    release.Wait();
    --running;
    finished.CountDown();
    return 0u;
  }),
            0u);
  // 20 publications for 4 threads: each thread blocks in one callback and more stay queued when
  // destroy starts.
  for (int i = 0; i < 5 * kThreads; ++i) ASSERT_EQ(bus.publish(L"Test.Busy", L""), 0u);
  entered.WaitForArrivals(kThreads);  // every delivery thread is inside a callback

  // The release comes from another thread since the test thread is inside destroy; it may come
  // just before or during that call, and either way destroy has to wait for the held callbacks.
  std::thread releaser([&] {
    destroyCalled.Wait();
    release.CountDown();
  });
  destroyCalled.CountDown();
  EXPECT_EQ(bus.destroy(), 0u);
  // No callback is still running once destroy has returned.
  EXPECT_EQ(running.load(), 0);
  const std::size_t callsAtDestroy = finished.Arrivals();
  // At least the four held calls finished; queued ones may or may not have run.
  EXPECT_GE(callsAtDestroy, static_cast<std::size_t>(kThreads));
  std::vector<Zephrane::UniqueHandle> threadsAtDestroy;
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(lingering);
    threadsAtDestroy = std::move(deliveryThreads);
  }
  // Ended, not merely idle: the host frees the library as soon as DestroyMessageManager returns.
  for (const auto& thread : threadsAtDestroy) EXPECT_EQ(::WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
  // Ends the hook's wait, so a thread still lingering can finish.
  destroyReturned.CountDown();
  releaser.join();
  // A thread left behind must not outlive what its callback and the hook use.
  for (const auto& thread : threadsAtDestroy) ::WaitForSingleObject(thread.get(), INFINITE);
  // Unchanged counts show that no callback began or finished after destroy returned.
  EXPECT_EQ(finished.Arrivals(), callsAtDestroy);
  EXPECT_EQ(entered.Arrivals(), callsAtDestroy);
}

TEST_F(QuorlinkStandInTest, LifecycleCallsFromADeliveryThreadAndAfterStopAreRefused) {
  test::Latch done;
  std::uint32_t stopInside = 0;
  std::uint32_t destroyInside = 0;
  Bus bus(api_, L"");
  ASSERT_NE(bus.subscribe(L"Test.Inside", [&](const MessageHeader&, const std::wstring&, const std::wstring&,
                                              const std::wstring&) {
    // Both lifecycle calls made from inside a callback are expected to be refused with
    // MODULE_STATUS_INVALID_STATE.
    stopInside = api_.stop(bus.handle(), 0);
    destroyInside = api_.destroy(bus.handle());
    done.CountDown();
    return 0u;
  }),
            0u);
  ASSERT_EQ(bus.publish(L"Test.Inside", L""), 0u);
  done.Wait();
  EXPECT_EQ(stopInside, MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(destroyInside, MODULE_STATUS_INVALID_STATE);

  // Stop can be repeated and succeeds each time.
  EXPECT_EQ(api_.stop(bus.handle(), 0), 0u);
  EXPECT_EQ(api_.stop(bus.handle(), 0), 0u);
  // After stop, publish and start are refused, but destroy still succeeds.
  EXPECT_EQ(bus.publish(L"Test.Inside", L""), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(api_.start(bus.handle()), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(bus.destroy(), 0u);
  // bus.destroy cleared the handle, so this passes null, refused with
  // MODULE_STATUS_INVALID_PARAMETER.
  EXPECT_EQ(api_.destroy(bus.handle()), MODULE_STATUS_INVALID_PARAMETER);
}

TEST_F(QuorlinkStandInTest, ForcedFailureOfEachExport) {
  enum class Call { initialize, start, stop, publish, request, invalidate, subscribe, subscribeFilter, unsubscribe,
                    destroy };
  struct ForcedCase {
    const char* exportName;
    Call call;
  };
  // One case per export that reads settings; NewMessageManager reads the environment instead and
  // has its own test.
  const ForcedCase cases[] = {
      {"InitializeMessageManager", Call::initialize}, {"StartMessageManager", Call::start},
      {"StopMessageManager", Call::stop},             {"Publish", Call::publish},
      {"Request", Call::request},                     {"InvalidateReplyCallback", Call::invalidate},
      {"Subscribe", Call::subscribe},                 {"SubscribeFilter", Call::subscribeFilter},
      {"Unsubscribe", Call::unsubscribe},             {"DestroyMessageManager", Call::destroy},
  };
  for (const ForcedCase& forced : cases) {
    SCOPED_TRACE(forced.exportName);
    Requester requester;
    test::Latch received;
    // A fresh instance per case, created without starting so its settings can be chosen.
    Bus bus(api_, L"", false);
    ASSERT_NE(bus.handle(), nullptr);
    // Subscribed before the settings apply, so that Publish and Request would have somewhere to go.
    const std::uint32_t id = bus.subscribe(L"Test.Forced", count(received));
    ASSERT_NE(id, 0u);
    // The comment line checks that one is accepted; the Fail. key names the export to force, and
    // the file is rewritten for each case.
    const std::wstring path =
        settings("# forced\nFail." + std::string(forced.exportName) + "=0x80000006\n", L"forced.ini");
    if (forced.call == Call::initialize) {
      // A forced initialise leaves the instance uninitialised, so start is refused.
      EXPECT_EQ(api_.initialize(bus.handle(), path.c_str()), kForcedStatus);
      EXPECT_EQ(api_.start(bus.handle()), MODULE_STATUS_INVALID_STATE);  // not initialised
      continue;
    }
    ASSERT_EQ(api_.initialize(bus.handle(), path.c_str()), 0u);
    if (forced.call == Call::start) {
      EXPECT_EQ(api_.start(bus.handle()), kForcedStatus);
      continue;
    }
    ASSERT_EQ(api_.start(bus.handle()), 0u);
    switch (forced.call) {
      case Call::stop:
        EXPECT_EQ(api_.stop(bus.handle(), 0), kForcedStatus);
        EXPECT_EQ(bus.publish(L"Test.Forced", L""), 0u);  // still running
        break;
      case Call::publish:
        EXPECT_EQ(bus.publish(L"Test.Forced", L""), kForcedStatus);
        break;
      case Call::request:
        EXPECT_EQ(bus.request(requester, 1, L"Test.Forced", L"", 1), kForcedStatus);
        break;
      case Call::invalidate:
        EXPECT_EQ(api_.invalidateReplyCallback(bus.handle(), &Requester::callback), kForcedStatus);
        break;
      case Call::subscribe:
        // A forced Subscribe shows as id 0, which the Bus helper returns as given.
        EXPECT_EQ(bus.subscribe(L"Test.Other", ignore()), 0u);
        break;
      case Call::subscribeFilter:
        EXPECT_EQ(bus.subscribe(L"Test\\..*", ignore(), true), 0u);
        break;
      case Call::unsubscribe:
        EXPECT_EQ(api_.unsubscribe(bus.handle(), id), kForcedStatus);
        break;
      case Call::destroy: {
        MessageManagerHandle* handle = bus.handle();
        EXPECT_EQ(bus.destroy(), kForcedStatus);
        // The old handle is refused, so the instance ended even though destroy reported the forced
        // status.
        EXPECT_EQ(api_.destroy(handle), MODULE_STATUS_INVALID_PARAMETER);  // it ended all the same
        break;
      }
      default:
        break;
    }
    // The flush itself subscribes and publishes.
    if (forced.call != Call::destroy && forced.call != Call::publish && forced.call != Call::subscribe) {
      EXPECT_TRUE(bus.flush());
    }
    // A forced Publish or Request delivers nothing.
    if (forced.call == Call::publish || forced.call == Call::request) {
      EXPECT_EQ(received.Arrivals(), 0u);
    }
    if (forced.call == Call::request) {
      EXPECT_TRUE(requester.received().empty());
    }
  }
}

TEST_F(QuorlinkStandInTest, StopSetsTheStopEventBeforeAnythingElse) {
  struct StopCase {
    const char* failure;
    std::uint32_t status;
  };
  // One case without failures and one with a forced stop status: the event must be set in both.
  const StopCase cases[] = {{"", 0}, {"Fail.StopMessageManager=0x80000006\n", kForcedStatus}};
  // The last component of the scratch folder's path.
  const std::wstring folderName = folder_->Path().substr(folder_->Path().rfind(L'\\') + 1);
  for (const StopCase& stop : cases) {
    SCOPED_TRACE(stop.failure);
    // The run's own name, one for each case (the scratch folder's name holds no backslash).
    const std::wstring name = folderName + L"_" + std::to_wstring(&stop - cases);
    test::Latch running;
    std::atomic<DWORD> waited{WAIT_FAILED};
    // StopEvent names the event the instance holds and sets on stop.
    Bus bus(api_, settings("StopEvent=" + narrow(name) + "\n" + stop.failure));
    ASSERT_NE(bus.subscribe(L"Test.Stop", [&](const MessageHeader&, const std::wstring&, const std::wstring&,
                                              const std::wstring&) {
      // Opened inside the callback while the instance holds the event, then waited on without
      // limit, so the callback returns only once the event is set.
      const Zephrane::UniqueHandle event(::OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
      running.CountDown();
      waited = ::WaitForSingleObject(event.get(), INFINITE);
      return 0u;
    }),
              0u);
    ASSERT_EQ(bus.publish(L"Test.Stop", L""), 0u);
    running.Wait();
    // A stop that set the event only after joining the delivery thread would wait for ever.
    EXPECT_EQ(api_.stop(bus.handle(), 0), stop.status);
    // The instance holds the event open: a waiter that comes after the set still finds it set.
    const Zephrane::UniqueHandle later(::OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
    EXPECT_EQ(::WaitForSingleObject(later.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(bus.destroy(), 0u);
    // The callback saw the event signalled.
    EXPECT_EQ(waited, WAIT_OBJECT_0);
  }
}

TEST_F(QuorlinkStandInTest, ForcedFailureOfNewMessageManagerComesFromTheEnvironmentSettings) {
  const std::wstring path = settings("Fail.NewMessageManager=0x80000009\nTraceFile=" + narrow(tracePath()) + "\n",
                                     L"process.ini");
  // NewMessageManager takes no settings path, so its forced failure and trace file come from the
  // file this variable names; TearDown removes it.
  ASSERT_TRUE(::SetEnvironmentVariableW(QUORLINK_STANDIN_SETTINGS_VARIABLE, path.c_str()));
  // A marker that shows the refused call leaves the out handle untouched.
  MessageManagerHandle* handle = reinterpret_cast<MessageManagerHandle*>(0x1);
  EXPECT_EQ(api_.newManager(&handle), MODULE_STATUS_NO_MEMORY);
  EXPECT_EQ(handle, reinterpret_cast<MessageManagerHandle*>(0x1));
  // Trace fields are separated by tabs, so the export name appears between two of them.
  EXPECT_NE(readFile(tracePath()).find("\tNewMessageManager\t"), std::string::npos);

  // The same file is rewritten, and the next NewMessageManager reads it again: DeliveryThreads=0
  // is refused with MODULE_STATUS_DATA_ERROR.
  settings("DeliveryThreads=0\n", L"process.ini");  // refused
  EXPECT_EQ(api_.newManager(&handle), MODULE_STATUS_DATA_ERROR);
}

struct SettingsCase {
  const char* text;
  std::uint32_t status;
};

class SettingsFileTest : public QuorlinkStandInTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsFileTest, InitializeReadsTheSettingsFile) {
  Bus bus(api_, L"", false);
  const std::wstring path = settings(GetParam().text);
  EXPECT_EQ(api_.initialize(bus.handle(), path.c_str()), GetParam().status);
  // A failed initialise leaves the instance uninitialised, so a second one with an empty path
  // succeeds and start then works.
  if (GetParam().status != 0) {  // still not initialised
    EXPECT_EQ(api_.initialize(bus.handle(), L""), 0u);
  }
  EXPECT_EQ(api_.start(bus.handle()), 0u);
}

// Accepted: an empty file; comment lines starting with # or ;, blank lines, spaces around key and
// value, CRLF endings and hex values; a UTF-8 byte order mark with lower-case keys;
// Fail.Publish=0; an empty StopEvent. Refused: an unknown key, a line with no '=', DeliveryThreads
// of 0 or 65, a negative delay, a time-out of 0x100000000 (2^32, one past 32 bits), an unknown
// export after Fail., and a StopEvent with backslashes.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsFileTest,
    ::testing::Values(SettingsCase{"", 0},
                      SettingsCase{"# comment\n; comment\n\n  DeliveryThreads = 3 \r\nDefaultReplyTimeoutMs=0x10\n", 0},
                      SettingsCase{"\xEF\xBB\xBF" "deliverydelayms=1\nfail.publish=0\n", 0},
                      SettingsCase{"Bogus=1\n", MODULE_STATUS_DATA_ERROR},
                      SettingsCase{"DeliveryThreads\n", MODULE_STATUS_DATA_ERROR},
                      SettingsCase{"DeliveryThreads=0\n", MODULE_STATUS_DATA_ERROR},
                      SettingsCase{"DeliveryThreads=65\n", MODULE_STATUS_DATA_ERROR},
                      SettingsCase{"DeliveryDelayMs=-1\n", MODULE_STATUS_DATA_ERROR},
                      SettingsCase{"DefaultReplyTimeoutMs=0x100000000\n", MODULE_STATUS_DATA_ERROR},
                      SettingsCase{"Fail.NoSuchExport=0x80000002\n", MODULE_STATUS_DATA_ERROR},
                      SettingsCase{"StopEvent=\n", 0},
                      SettingsCase{"StopEvent=No\\Such\\Folder\n", MODULE_STATUS_DATA_ERROR}));

TEST_F(QuorlinkStandInTest, InitializeWithMissingFileOrTwiceFails) {
  Bus bus(api_, L"", false);
  // Neither the missing file nor the null path initialises the instance, so the UTF-16 file below
  // is still accepted.
  EXPECT_EQ(api_.initialize(bus.handle(), folder_->PathOf(L"missing.ini").c_str()), MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(api_.initialize(bus.handle(), nullptr), MODULE_STATUS_INVALID_PARAMETER);
  const std::wstring wide = folder_->PathOf(L"wide.ini");
  // UTF-16 text with a byte order mark, written byte for byte since wchar_t is two bytes on
  // Windows.
  const std::wstring text = L"\xFEFF" L"DeliveryThreads=2\r\n";
  writeFile(wide, std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
  EXPECT_EQ(api_.initialize(bus.handle(), wide.c_str()), 0u);
  // A second initialise is refused, and start succeeds once only.
  EXPECT_EQ(api_.initialize(bus.handle(), L""), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(api_.start(bus.handle()), 0u);
  EXPECT_EQ(api_.start(bus.handle()), MODULE_STATUS_INVALID_STATE);
}

// Splits text into lines at CRLF and each line into tab-separated fields; a last line without CRLF
// is kept whole. For example "1\t2\r\n3" yields {"1","2"} and {"3"}.
std::vector<std::vector<std::string>> traceLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::size_t fieldStart = start;
    for (;;) {
      const std::size_t tab = text.find('\t', fieldStart);
      // A tab found past the line's end belongs to the next line, so the rest of this line is its
      // last field.
      if (tab == std::string::npos || tab > end) {
        fields.push_back(text.substr(fieldStart, end - fieldStart));
        break;
      }
      fields.push_back(text.substr(fieldStart, tab - fieldStart));
      fieldStart = tab + 1;
    }
    lines.push_back(fields);
    // Skips the CRLF; when end was the text's size this passes the end and the loop stops.
    start = end + 2;
  }
  return lines;
}

TEST_F(QuorlinkStandInTest, TracesEveryCallOneLineEach) {
  const std::string caller = std::to_string(::GetCurrentThreadId());
  // Written on the delivery thread and read on the test thread after the flush.
  std::atomic<DWORD> deliveryThread{0};
  // A call's line follows its work, and the delivery may run meanwhile: the callback returns (and is traced) only
  // once the publication has returned (and was traced).
  test::Latch publishReturned;
  Bus bus(api_, settings("TraceFile=" + narrow(tracePath()) + "\n"));
  const std::uint32_t id = bus.subscribe(L"Test.Traced", [&](const MessageHeader&, const std::wstring&,
                                                             const std::wstring&, const std::wstring&) {
    deliveryThread = ::GetCurrentThreadId();
    publishReturned.Wait();
    // A nonzero status, so the trace can show the callback's own return value as its result.
    return MODULE_STATUS_NOT_FOUND;
  });
  // A quote and a tab in the payload check how the trace escapes them.
  const std::uint32_t published = bus.publish(L"Test.Traced", L"a \"quoted\"\ttext");
  // Counted after Publish has returned and written its line, which releases the callback.
  publishReturned.CountDown();
  ASSERT_EQ(published, 0u);
  ASSERT_TRUE(bus.flush());
  // Unsubscribe is the last call, so its line ends the file.
  ASSERT_EQ(api_.unsubscribe(bus.handle(), id), 0u);

  // Read while the instance still holds the file open.
  const auto lines = traceLines(readFile(tracePath()));
  std::vector<std::string> order;
  unsigned long long lastSequence = 0;
  for (const auto& fields : lines) {
    // Fields used: 0 sequence, 1 thread id, 3 call name, 4 arguments, 5 result.
    ASSERT_EQ(fields.size(), 6u);
    const unsigned long long sequence = std::stoull(fields[0]);
    EXPECT_GT(sequence, lastSequence);
    lastSequence = sequence;
    const bool callback = fields[3] == "MessageCallback";
    // Callback lines carry the delivery thread's id, all others the test thread's.
    EXPECT_EQ(fields[1], callback ? std::to_string(deliveryThread.load()) : caller) << fields[3];
    // Only lines naming Test.Traced join the order; the flush marker's lines are left out.
    if (fields[4].find("Test.Traced") != std::string::npos) order.push_back(fields[3]);
    if (fields[3] == "Publish" && fields[4].find("Test.Traced") != std::string::npos) {
      // Quotes are escaped with backslashes and the tab written as \t, so a payload tab cannot
      // split the field.
      EXPECT_NE(fields[4].find("payload=\"a \\\"quoted\\\"\\ttext\""), std::string::npos) << fields[4];
      EXPECT_EQ(fields[5], "0x00000000");
    }
    if (callback && fields[4].find("Test.Traced") != std::string::npos) {
      // The callback's return value is traced in hex as its result.
      EXPECT_EQ(fields[5], "0x8000000A");
    }
  }
  // The trace starts with InitializeMessageManager, which named the file.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()[3], "InitializeMessageManager");
  // The callback comes after Publish only because it waited for publishReturned.
  EXPECT_EQ(order, (std::vector<std::string>{"Subscribe", "Publish", "MessageCallback"}));
  EXPECT_EQ(lines.back()[3], "Unsubscribe");
  // The last line names the id just unsubscribed.
  EXPECT_EQ(lines.back()[4].find("id=" + std::to_string(id)) != std::string::npos, true);
}

}  // namespace
