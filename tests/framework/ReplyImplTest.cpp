/*
 * Checks how ReplyImpl turns the future of a request's promise into a reply status and a message,
 * and what it logs. A fixture pairs a promise with a ReplyImpl that holds its future. RecordsAt
 * picks the logged records by source file and source line. The tests cover a pending reply, a
 * ready reply that can be taken only once, every outcome a promise can hold under both waitFor and
 * waitReply, and a waitReply answered from another thread.
 */
#include "framework/message/ReplyImpl.h"

#include "framework/message/ReplyFailure.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Vorlund::Message;
using Vorlund::ReplyFailure;
using Vorlund::ReplyImpl;
using Vorlund::ReplyStatus;

// The source file as the logger records it. RecordsAt matches records against it.
constexpr wchar_t kSource[] = L"message\\ReplyImpl";

// Returns the records logged at one source line of ReplyImpl since the shared test log was last
// cleared.
std::vector<test::LoggedRecord> RecordsAt(std::uint32_t line) {
  std::vector<test::LoggedRecord> found;
  for (const test::LoggedRecord& record : test::TestLog().Records()) {
    if (record.sourceFile == kSource && record.line == line) found.push_back(record);
  }
  return found;
}

class ReplyImplTest : public ::testing::Test {
 protected:
  // Clearing the log keeps records of earlier tests out of this test's counts.
  void SetUp() override { test::TestLog().Clear(); }

  std::promise<std::shared_ptr<Message>> promise_;
  // Members are built in declaration order, so promise_ exists before reply_ takes its future.
  ReplyImpl reply_{promise_.get_future()};
};

TEST_F(ReplyImplTest, PendingReplyOnlyLooksAndStaysPending) {
  EXPECT_EQ(reply_.getStatus(), Vorlund::REPLY_STATUS_PENDING);
  // Both a zero and a negative timeout only look at the future. Each logs exactly one timeout
  // record at level 2 and leaves the reply pending.
  for (const auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(-5)}) {
    test::TestLog().Clear();
    EXPECT_EQ(reply_.waitFor(timeout), Vorlund::REPLY_STATUS_PENDING);
    const auto records = RecordsAt(68);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 2u);
    EXPECT_EQ(records[0].function, L"Vorlund::ReplyImpl::waitFor");
    EXPECT_EQ(records[0].message, L"Reply waitFor timed out. Returning.");
  }
  EXPECT_EQ(reply_.getStatus(), Vorlund::REPLY_STATUS_PENDING);
  EXPECT_FALSE(reply_.getMessage());
}

TEST_F(ReplyImplTest, ReadyReplyIsTakenByAZeroWaitAndOnlyOnce) {
  const auto message = Message::create(L"Answer", L"Peer", L"42");
  // The promise is already settled, so even a zero wait receives the message.
  promise_.set_value(message);
  EXPECT_EQ(reply_.waitFor(std::chrono::milliseconds(0)), Vorlund::REPLY_STATUS_RECEIVED);
  EXPECT_EQ(reply_.getStatus(), Vorlund::REPLY_STATUS_RECEIVED);
  EXPECT_EQ(reply_.getMessage(), message);
  // A successful wait logs nothing.
  EXPECT_TRUE(test::TestLog().Records().empty());

  // The result is gone: a further wait reports an error and the message is no longer handed out.
  EXPECT_EQ(reply_.waitFor(std::chrono::milliseconds(10)), Vorlund::REPLY_STATUS_ERROR);
  auto records = RecordsAt(60);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].function, L"Vorlund::ReplyImpl::waitFor");
  EXPECT_EQ(records[0].message, L"Reply future is in an invalid state. Returning.");
  EXPECT_EQ(reply_.getStatus(), Vorlund::REPLY_STATUS_ERROR);
  EXPECT_FALSE(reply_.getMessage());

  // waitReply reaches the same error through getReplyMessage, which logs its own level-4 record.
  EXPECT_EQ(reply_.waitReply(), Vorlund::REPLY_STATUS_ERROR);
  records = RecordsAt(85);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].function, L"Vorlund::ReplyImpl::getReplyMessage");
  EXPECT_EQ(records[0].message, L"Reply future is in an invalid state. Returning.");
}

// How each outcome that a request's promise can hold reads.
struct Outcome {
  const char* name;
  // Settles the promise before any wait is made.
  void (*settle)(std::promise<std::shared_ptr<Message>>& promise);
  ReplyStatus expected;
};

// A ReplyFailure holding MODULE_STATUS_TIMEOUT reads as cancelled, while any other failure reads
// as an error. Assigning a fresh promise destroys the old shared state without a value, so the
// future holds a broken-promise exception, which reads as an error.
const Outcome kOutcomes[] = {
    {"Message", [](auto& p) { p.set_value(Message::create(L"Answer", L"", L"")); }, Vorlund::REPLY_STATUS_RECEIVED},
    {"EmptyMessage", [](auto& p) { p.set_value(nullptr); }, Vorlund::REPLY_STATUS_ERROR},
    {"BusTimeOut", [](auto& p) { p.set_exception(std::make_exception_ptr(ReplyFailure(MODULE_STATUS_TIMEOUT))); },
     Vorlund::REPLY_STATUS_CANCELLED},
    {"BusFailure",
     [](auto& p) { p.set_exception(std::make_exception_ptr(ReplyFailure(MODULE_STATUS_UNSUCCESSFUL))); },
     Vorlund::REPLY_STATUS_ERROR},
    {"BrokenPromise", [](auto& p) { p = std::promise<std::shared_ptr<Message>>(); }, Vorlund::REPLY_STATUS_ERROR},
};

class ReplyOutcomeTest : public ::testing::TestWithParam<Outcome> {};

TEST_P(ReplyOutcomeTest, BothWaitsMapTheOutcome) {
  // Each pass uses a new promise, because a future can be read only once.
  for (const bool timed : {false, true}) {
    std::promise<std::shared_ptr<Message>> promise;
    ReplyImpl reply(promise.get_future());
    GetParam().settle(promise);
    const ReplyStatus status = timed ? reply.waitFor(std::chrono::milliseconds(0)) : reply.waitReply();
    EXPECT_EQ(status, GetParam().expected) << (timed ? "waitFor" : "waitReply");
    EXPECT_EQ(reply.getStatus(), GetParam().expected);
    // A message is handed out only when the status is received.
    EXPECT_EQ(static_cast<bool>(reply.getMessage()), GetParam().expected == Vorlund::REPLY_STATUS_RECEIVED);
  }
}

// Each instance is named after its outcome.
INSTANTIATE_TEST_SUITE_P(Outcomes, ReplyOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcome>& info) { return info.param.name; });

TEST_F(ReplyImplTest, WaitReplyBlocksUntilAnotherThreadAnswers) {
  // Ends the program if waitReply never returns.
  test::Watchdog watchdog;
  test::Latch waiting;
  std::thread bus([&] {
    // The answer may come before or after waitReply starts to block. Either order must end in
    // received.
    waiting.Wait();
    promise_.set_value(Message::create(L"Answer", L"Peer", L"late"));
  });
  waiting.CountDown();
  EXPECT_EQ(reply_.waitReply(), Vorlund::REPLY_STATUS_RECEIVED);
  // Joining first ensures the other thread has finished before the message is read.
  bus.join();
  ASSERT_TRUE(reply_.getMessage());
  EXPECT_EQ(reply_.getMessage()->payload, L"late");
}

}  // namespace
