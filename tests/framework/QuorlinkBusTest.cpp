// The bus client over the stand-in bus library, loaded from the build folder and bound by export name as the host
// binds the vendor's library: callbacks arrive on the library's own delivery threads.

#include "framework/quorlink/QuorlinkClientImpl.h"

#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/StandInBus.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorlund::Message;
using Vorlund::QuorlinkClientImpl;
using Vorlund::Reply;

// A running instance of the stand-in bus with the settings a test asks for, and clients over it. The clients go
// first, then the instance is stopped and destroyed (no callback runs after that).
class BusClientTest : public ::testing::Test {
 protected:
  void SetUp() override { test::TestLog().Clear(); }

  void StartBus(const std::string& settings) {
    ASSERT_NO_FATAL_FAILURE(bus_.Start(settings));
    table_ = bus_.Table();
  }

  void TearDown() override {
    clients_.clear();
    bus_.Stop();
  }

  std::unique_ptr<QuorlinkClientImpl> NewClient(const std::wstring& name) {
    auto client = std::make_unique<QuorlinkClientImpl>(std::make_shared<Vorlund::QuorlinkShim>(table_));
    client->setModuleName(name);
    return client;
  }

  QuorlinkClientImpl& Client(const std::wstring& name) {
    clients_.push_back(NewClient(name));
    return *clients_.back();
  }

  // Subscribes client to name with a callback that answers every request with "<payload>!" under "<name>.Reply".
  static void Answering(QuorlinkClientImpl& client, const std::wstring& name) {
    ASSERT_EQ(client.subscribe(name, [&client](std::shared_ptr<Message> request) {
      auto answer = Message::create(request->name + L".Reply", L"Responder", request->payload + L"!");
      answer->header->flags = request->header->flags;
      answer->header->replyId = request->header->replyId;
      return client.publish(answer);
    }),
              MODULE_STATUS_SUCCESS);
  }

  QuorlinkApiTable table_ = {};
  std::vector<std::unique_ptr<QuorlinkClientImpl>> clients_;

 private:
  test::StandInBus bus_;
};

TEST_F(BusClientTest, RequestIsAnsweredBySubscriberOnABusThread) {
  test::Watchdog watchdog;
  ASSERT_NO_FATAL_FAILURE(StartBus("DeliveryThreads=2\n"));
  QuorlinkClientImpl& responder = Client(L"Responder");
  QuorlinkClientImpl& requester = Client(L"Requester");

  std::atomic<DWORD> responderThread{0};
  std::atomic<std::uint32_t> requestFlags{0};
  ASSERT_EQ(responder.subscribe(L"Query", [&](std::shared_ptr<Message> request) {
    responderThread = ::GetCurrentThreadId();
    requestFlags = request->header->flags;
    auto answer = Message::create(L"Query.Reply", L"Responder", L"pong");
    answer->header->flags = request->header->flags;
    answer->header->replyId = request->header->replyId;
    return responder.publish(answer);
  }),
            MODULE_STATUS_SUCCESS);
  // Others see the answer as a plain publication: the reply bit and the bus's value cleared.
  test::Latch plainCopySeen;
  std::shared_ptr<Message> plainCopy;
  ASSERT_EQ(requester.subscribe(L"Query.Reply", [&](std::shared_ptr<Message> message) {
    plainCopy = message;
    plainCopySeen.CountDown();
    return MODULE_STATUS_SUCCESS;
  }),
            MODULE_STATUS_SUCCESS);

  std::shared_ptr<Reply> reply;
  ASSERT_EQ(requester.request(Message::create(L"Query", L"Requester", L"ping"), reply, 0), MODULE_STATUS_SUCCESS);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->waitReply(), Vorlund::REPLY_STATUS_RECEIVED);
  const auto answer = reply->getMessage();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, L"Query.Reply");
  EXPECT_EQ(answer->sender, L"Responder");
  EXPECT_EQ(answer->payload, L"pong");
  EXPECT_NE(responderThread.load(), 0u);
  EXPECT_NE(responderThread.load(), ::GetCurrentThreadId());
  EXPECT_NE(requestFlags.load() & MESSAGE_FLAG_REPLY, 0u);

  plainCopySeen.Wait();
  EXPECT_EQ(plainCopy->payload, L"pong");
  EXPECT_EQ(plainCopy->header->flags & MESSAGE_FLAG_REPLY, 0u);
  EXPECT_EQ(plainCopy->header->replyId, 0u);
}

TEST_F(BusClientTest, RequestsThatFindNoAnswerEndCancelledOrRefused) {
  test::Watchdog watchdog;
  ASSERT_NO_FATAL_FAILURE(StartBus("DeliveryThreads=1\n"));
  QuorlinkClientImpl& listener = Client(L"Listener");
  QuorlinkClientImpl& requester = Client(L"Requester");

  // Nobody subscribes: the bus refuses the request, and the client keeps no promise for it.
  std::shared_ptr<Reply> refused;
  EXPECT_EQ(requester.request(Message::create(L"Unheard", L"Requester", L""), refused, 0),
            MODULE_STATUS_NO_SUBSCRIBERS);
  EXPECT_FALSE(refused);

  // A subscriber that never answers: the bus's time-out (the request's value, in milliseconds, for this bus)
  // cancels the reply.
  ASSERT_EQ(listener.subscribe(L"Silent", [](std::shared_ptr<Message>) { return MODULE_STATUS_SUCCESS; }),
            MODULE_STATUS_SUCCESS);
  std::shared_ptr<Reply> reply;
  ASSERT_EQ(requester.request(Message::create(L"Silent", L"Requester", L""), reply, 50), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(reply->waitReply(), Vorlund::REPLY_STATUS_CANCELLED);
  EXPECT_FALSE(reply->getMessage());
}

TEST_F(BusClientTest, SubscriptionEndedFromInsideItsOwnCallbackOnABusThread) {
  test::Watchdog watchdog;
  ASSERT_NO_FATAL_FAILURE(StartBus("DeliveryThreads=1\n"));
  QuorlinkClientImpl& client = Client(L"Module");
  QuorlinkClientImpl& publisher = Client(L"Publisher");

  std::atomic<int> onceCalls{0};
  std::wstring seenAfterUnsubscribe;
  auto state = std::make_shared<std::wstring>(L"intact");
  ASSERT_EQ(client.subscribe(L"Once", L"once", [&, state](std::shared_ptr<Message>) {
    ++onceCalls;
    const ModuleStatus ended = client.unsubscribe(L"once");
    seenAfterUnsubscribe = *state;
    return ended;
  }),
            MODULE_STATUS_SUCCESS);
  state.reset();
  test::Latch marker;
  ASSERT_EQ(client.subscribe(L"Marker", [&](std::shared_ptr<Message>) {
    marker.CountDown();
    return MODULE_STATUS_SUCCESS;
  }),
            MODULE_STATUS_SUCCESS);

  ASSERT_EQ(publisher.publish(Message::create(L"Once", L"Publisher", L"1")), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(publisher.publish(Message::create(L"Once", L"Publisher", L"2")), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(publisher.publish(Message::create(L"Marker", L"Publisher", L"")), MODULE_STATUS_SUCCESS);
  marker.Wait();  // one delivery thread, in order: both "Once" publications were handled before the marker

  EXPECT_EQ(onceCalls.load(), 1);
  EXPECT_EQ(seenAfterUnsubscribe, L"intact");
}

// Several publishers on their own threads, several clients subscribing by name and by filter, four delivery
// threads, and one client that keeps subscribing and unsubscribing meanwhile. Every subscriber gets each matching
// publication exactly once, intact.
TEST_F(BusClientTest, ManyPublishersAndSubscribersOnSeveralThreads) {
  test::Watchdog watchdog;
  ASSERT_NO_FATAL_FAILURE(StartBus("DeliveryThreads=4\n"));
  constexpr int kTopics = 3;
  constexpr int kPublishers = 4;
  constexpr int kEach = 60;  // per publisher and topic

  struct Seen {
    std::mutex mutex;
    std::multiset<std::wstring> payloads;
    std::atomic<int> damaged{0};
    test::Latch count;
  };
  // One client per topic with a name subscription on its topic; one client with a filter on every topic.
  std::vector<std::unique_ptr<Seen>> byName;
  Seen byFilter;
  auto recordInto = [](Seen& seen, std::wstring expectedPrefix) {
    return [&seen, expectedPrefix](std::shared_ptr<Message> message) {
      if (message->name.compare(0, expectedPrefix.size(), expectedPrefix) != 0 ||
          message->payload.compare(0, message->name.size(), message->name) != 0) {
        ++seen.damaged;
      }
      {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.payloads.insert(message->payload);
      }
      seen.count.CountDown();
      return MODULE_STATUS_SUCCESS;
    };
  };
  for (int topic = 0; topic < kTopics; ++topic) {
    byName.push_back(std::make_unique<Seen>());
    const std::wstring name = L"Topic." + std::to_wstring(topic);
    ASSERT_EQ(Client(L"Reader" + std::to_wstring(topic)).subscribe(name, recordInto(*byName.back(), name)),
              MODULE_STATUS_SUCCESS);
  }
  ASSERT_EQ(Client(L"Everything").subscribeFilter(L"Topic\\.[0-9]+", recordInto(byFilter, L"Topic.")),
            MODULE_STATUS_SUCCESS);

  QuorlinkClientImpl& churner = Client(L"Churner");
  std::atomic<bool> stopChurn{false};
  std::atomic<int> churnFailures{0};
  std::thread churn([&] {
    while (!stopChurn) {
      auto alive = std::make_shared<int>(7);
      const auto check = [alive, &churnFailures](std::shared_ptr<Message>) {
        if (*alive != 7) ++churnFailures;
        return MODULE_STATUS_SUCCESS;
      };
      if (churner.subscribe(L"Topic.0", L"churn", check) != MODULE_STATUS_SUCCESS) ++churnFailures;
      if (churner.subscribeFilter(L"Topic\\..*", L"churn", check) != MODULE_STATUS_SUCCESS) ++churnFailures;
      churner.unsubscribe(L"churn");
    }
  });

  std::vector<std::thread> publishers;
  std::atomic<int> publishFailures{0};
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&, p] {
      QuorlinkClientImpl& publisher = *clients_[0];  // any client publishes; several threads share one
      for (int i = 0; i < kEach; ++i) {
        for (int topic = 0; topic < kTopics; ++topic) {
          const std::wstring name = L"Topic." + std::to_wstring(topic);
          const std::wstring payload = name + L"/" + std::to_wstring(p) + L"/" + std::to_wstring(i);
          if (publisher.publish(Message::create(name, L"Publisher", payload)) != MODULE_STATUS_SUCCESS) {
            ++publishFailures;
          }
        }
      }
    });
  }
  for (std::thread& publisher : publishers) publisher.join();

  for (auto& seen : byName) seen->count.WaitForArrivals(kPublishers * kEach);
  byFilter.count.WaitForArrivals(kPublishers * kEach * kTopics);
  stopChurn = true;
  churn.join();

  EXPECT_EQ(publishFailures.load(), 0);
  EXPECT_EQ(churnFailures.load(), 0);
  auto distinct = [](Seen& seen) {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return std::set<std::wstring>(seen.payloads.begin(), seen.payloads.end()).size();
  };
  for (auto& seen : byName) {
    EXPECT_EQ(seen->damaged.load(), 0);
    EXPECT_EQ(seen->count.Arrivals(), static_cast<std::size_t>(kPublishers * kEach));
    EXPECT_EQ(distinct(*seen), static_cast<std::size_t>(kPublishers * kEach));
  }
  EXPECT_EQ(byFilter.damaged.load(), 0);
  EXPECT_EQ(byFilter.count.Arrivals(), static_cast<std::size_t>(kPublishers * kEach * kTopics));
  EXPECT_EQ(distinct(byFilter), static_cast<std::size_t>(kPublishers * kEach * kTopics));
}

TEST_F(BusClientTest, ManyRequestersOnSeveralThreadsEachGetTheirOwnAnswer) {
  test::Watchdog watchdog;
  ASSERT_NO_FATAL_FAILURE(StartBus("DeliveryThreads=4\n"));
  constexpr int kRequesters = 4;
  constexpr int kEach = 50;
  Answering(Client(L"Responder"), L"Work");
  QuorlinkClientImpl& requester = Client(L"Requester");

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kRequesters; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kEach; ++i) {
        const std::wstring payload = std::to_wstring(r) + L"." + std::to_wstring(i);
        std::shared_ptr<Reply> reply;
        if (requester.request(Message::create(L"Work", L"Requester", payload), reply, 0) != MODULE_STATUS_SUCCESS ||
            reply->waitReply() != Vorlund::REPLY_STATUS_RECEIVED || reply->getMessage()->payload != payload + L"!") {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Requesters go while their answers are on the way. Each reply settles either with its answer or as an error (the
// client went first); none hangs, and no answer reaches a client that is gone.
TEST_F(BusClientTest, RequesterDestroyedWhileItsAnswerIsOnTheWay) {
  test::Watchdog watchdog;
  ASSERT_NO_FATAL_FAILURE(StartBus("DeliveryThreads=4\n"));
  Answering(Client(L"Responder"), L"Work");

  int received = 0;
  int lost = 0;
  for (int round = 0; round < 150; ++round) {
    auto requester = NewClient(L"Requester");
    std::shared_ptr<Reply> reply;
    ASSERT_EQ(requester->request(Message::create(L"Work", L"Requester", std::to_wstring(round)), reply, 0),
              MODULE_STATUS_SUCCESS);
    if (round % 3 == 0) reply->waitFor(std::chrono::milliseconds(0));
    requester.reset();
    const Vorlund::ReplyStatus status = reply->waitReply();
    if (status == Vorlund::REPLY_STATUS_RECEIVED) {
      ++received;
      EXPECT_EQ(reply->getMessage()->payload, std::to_wstring(round) + L"!");
    } else {
      ++lost;
      EXPECT_EQ(status, Vorlund::REPLY_STATUS_ERROR);
    }
  }
  RecordProperty("received", received);
  RecordProperty("lost", lost);
}

}  // namespace
