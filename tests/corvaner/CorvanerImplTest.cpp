// The relaying module object driven through its library's exports with the library's own module factory, and its
// subscription called as the bus calls it.
#include "corvaner/CorvanerImpl.h"
#include "framework/message/Message.h"
#include "modulebase/ModuleExports.h"
#include "modulebase/ModuleHandle.h"
#include "tests/harness/AllocationFailure.h"
#include "tests/harness/Watchdog.h"
#include "tests/modulebase/ModuleHost.h"
#include "tests/moduleshared/ExpectRecords.h"
#include "tests/moduleshared/FakePlatformServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t kModuleName[] = L"Corvaner";
// The application id every enrollment must carry.
constexpr wchar_t kApplicationId[] = L"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80";
constexpr wchar_t kCallback[] = L"Corvane::CorvanerImpl::callbackContextRetrieved";

// The record the callback writes first on every delivery, whatever the outcome.
const test::LoggedRecord kProcessing = {1, L"CorvanerImpl", kCallback, 27, L"ContextRetrieved. Processing"};

// result is the HRESULT as eight uppercase hex digits, e.g. E_ACCESSDENIED as "80070005".
test::LoggedRecord ExecuteFailed(const std::wstring& result) {
  return {4, L"CorvanerImpl", kCallback, 33, L"Failed setEnrollmentData.Execute() with result 0x" + result};
}

class CorvanerModuleTest : public test::HostedModuleTest {
 protected:

  ModuleStatus Initialize() { return test::InitializeWith(handle, kModuleName, L""); }

  // The one subscription the module made.
  test::BusCall Subscription() {
    // Flags a failure without stopping the test unless exactly one bus call was made; with none, a
    // default BusCall is returned so callers still get a value.
    const std::vector<test::BusCall> calls = test::RecordingHost::Instance().Calls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? test::BusCall() : calls[0];
  }

  std::uint32_t Deliver(const std::wstring& payload) { return DeliverTo(Subscription(), payload); }

  // Delivers a message the way the bus does: through the function and context the subscription handed over.
  static std::uint32_t DeliverTo(const test::BusCall& subscription, const std::wstring& payload) {
    // The bus's callback type is restored from the stored pointer. The message's fields go over as
    // raw pointers, which stay valid because the local shared_ptr holds the message until the call
    // returns.
    const auto callback = reinterpret_cast<QuorlinkMessageCallback>(subscription.callback);
    const std::shared_ptr<Vorlund::Message> message =
        Vorlund::Message::create(L"Context.Retrieved", L"Harvelt", payload);
    return callback(subscription.context, message->header.get(), message->name.c_str(), message->sender.c_str(),
                    message->payload.c_str());
  }

  // Valid only after Initialize has succeeded and set the handle's module.
  Corvane::CorvanerImpl& Module() { return *static_cast<Corvane::CorvanerImpl*>(handle->module); }

  test::ComApartment apartment_;
  // Drives the fake platform client: it records each enrollment, sets the enrollment's result or
  // raises, and counts live objects.
  test::PlatformClientScript script_;
};

TEST_F(CorvanerModuleTest, InitializeSubscribesToContextRetrievedAndStartWaits) {
  ASSERT_EQ(Initialize(), MODULE_STATUS_SUCCESS);
  const test::BusCall subscription = Subscription();
  EXPECT_EQ(subscription.entry, "Subscribe");
  EXPECT_EQ(subscription.handle, test::kBusHandle);
  EXPECT_EQ(subscription.name, L"Context.Retrieved");
  EXPECT_EQ(subscription.sender, kModuleName);

  EXPECT_EQ(StartModule(handle), MODULE_STATUS_SUCCESS);
  // Start adds no bus call beyond the subscription and requests no unload.
  EXPECT_EQ(test::RecordingHost::Instance().Calls().size(), 1u) << "start does nothing";
  EXPECT_TRUE(test::RecordingHost::Instance().Unloads().empty());
  test::ExpectRecords({});
}

TEST_F(CorvanerModuleTest, RefusedSubscriptionFailsInitialize) {
  test::RecordingHost::Instance().refuseSubscriptions = true;
  EXPECT_EQ(Initialize(), MODULE_STATUS_UNSUCCESSFUL);
  const std::vector<test::LoggedRecord> records = test::RecordsOf(L"CorvanerImpl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].function, L"Corvane::CorvanerImpl::subscribeToEvent");
  EXPECT_EQ(records[0].line, 20u);
  EXPECT_EQ(records[0].message, L"Failed to subscribe to event: Context.Retrieved");
}

TEST_F(CorvanerModuleTest, RecordIsSentOnceAndTheModuleLeaves) {
  test::RegisteredPlatformClient registered(script_);
  ASSERT_EQ(Initialize(), MODULE_STATUS_SUCCESS);
  // Clearing after Initialize leaves only the callback's own records.
  test::TestLog().Clear();

  // The empty "b" is dropped, while the escaped backslash and quote in "c" reach the record
  // exactly as received.
  EXPECT_EQ(Deliver(LR"({"a":"12:30","b":"","c":"x\\y \"q\""})"), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(script_.enrollments.size(), 1u);
  EXPECT_EQ(script_.enrollments[0].applicationId, kApplicationId);
  EXPECT_EQ(script_.enrollments[0].record, LR"({"a":"12:30","c":"x\\y \"q\""})");
  // The flag is compared by its low 16 bits, which must all be set.
  EXPECT_EQ(static_cast<unsigned short>(script_.enrollments[0].flag), 0xFFFFu);
  // Every platform object the callback created has been released by the time it returns.
  EXPECT_EQ(script_.liveObjects, 0);
  const std::vector<test::UnloadCall> unloads = test::RecordingHost::Instance().Unloads();
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_EQ(unloads[0].context, test::kUnloadContext);
  EXPECT_EQ(unloads[0].moduleName, kModuleName);
  const std::vector<test::LoggedRecord> records = test::RecordsOf(L"CorvanerImpl");
  ASSERT_EQ(records.size(), 1u) << "no failure record";
  EXPECT_EQ(records[0].message, kProcessing.message);
}

TEST_F(CorvanerModuleTest, EveryOutcomeIsLoggedReturnsSuccessToTheBusAndLeaves) {
  struct Case {
    const char* name;
    bool registered;
    HRESULT enrollmentResult;
    std::function<void()> raise;
    std::size_t enrollments;
    std::vector<test::LoggedRecord> records;  // of the callback, in order
  };
  // Each case sets registration and what the enrollment returns or throws, then states how many
  // enrollments reach the script and the callback's records. The bus always gets success and one
  // unload. A thrown bad_alloc is logged as E_OUTOFMEMORY, and any other exception as
  // E_UNEXPECTED.
  const Case cases[] = {
      {"sent", true, S_OK, nullptr, 1, {kProcessing}},
      {"S_FALSE counts as sent but is logged", true, S_FALSE, nullptr, 1, {kProcessing, ExecuteFailed(L"00000001")}},
      {"enrollment refused", true, E_ACCESSDENIED, nullptr, 1, {kProcessing, ExecuteFailed(L"80070005")}},
      {"platform client not registered", false, S_OK, nullptr, 0, {kProcessing, ExecuteFailed(L"80040154")}},
      {"out of memory in the call",
       true,
       S_OK,
       [] { throw std::bad_alloc(); },
       1,
       {kProcessing, ExecuteFailed(L"8007000E")}},
      {"other exception in the call",
       true,
       S_OK,
       [] { throw std::runtime_error("call"); },
       1,
       {kProcessing, ExecuteFailed(L"8000FFFF")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh module so that exactly one unload per case can be counted.
    Restart();
    script_.enrollments.clear();
    script_.enrollmentResult = c.enrollmentResult;
    script_.onEnrollment = c.raise;
    // The registration, when made, lasts until the end of this iteration, so the unregistered case
    // never inherits it.
    std::optional<test::RegisteredPlatformClient> registered;
    if (c.registered) registered.emplace(script_);
    ASSERT_EQ(Initialize(), MODULE_STATUS_SUCCESS);
    test::TestLog().Clear();

    EXPECT_EQ(Deliver(LR"({"a":"x"})"), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(script_.enrollments.size(), c.enrollments);
    EXPECT_EQ(test::RecordingHost::Instance().Unloads().size(), 1u);
    EXPECT_EQ(script_.liveObjects, 0);
    const std::vector<test::LoggedRecord> records = test::RecordsOf(L"CorvanerImpl");
    ASSERT_EQ(records.size(), c.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, c.records[i].level);
      EXPECT_EQ(records[i].line, c.records[i].line);
      EXPECT_EQ(records[i].function, c.records[i].function);
      EXPECT_EQ(records[i].message, c.records[i].message);
    }
  }
}

// Whichever allocation of the callback fails, the failure stays inside it: the bus gets 0 and the module asks to
// leave, exactly once.
TEST_F(CorvanerModuleTest, NoAllocationFailureSkipsTheRequestToLeave) {
  test::RegisteredPlatformClient registered(script_);
  ASSERT_EQ(Initialize(), MODULE_STATUS_SUCCESS);
  // The message is built before any failure is armed, so only the callback's own allocations can
  // fail.
  const auto message = Vorlund::Message::create(L"Context.Retrieved", L"Harvelt", LR"({"a":"x","b":""})");
  // successes is how many allocations succeed before one is refused. The lambda's return value
  // reports whether that attempt ran without any failure.
  test::FailEachAllocationInTurn([&](std::size_t successes) {
    script_.enrollments.clear();
    test::RecordingHost::Instance().unloadRequests = 0;
    test::TestLog().Clear();
    ModuleStatus status = MODULE_STATUS_UNSUCCESSFUL;
    {
      // The failure is scoped to the callback call alone, so the checks after the block allocate
      // normally.
      test::ScopedAllocationFailure failure(successes);
      status = Module().callbackContextRetrieved(message);
    }
    EXPECT_EQ(status, MODULE_STATUS_SUCCESS) << "allocation " << successes;
    EXPECT_EQ(test::RecordingHost::Instance().unloadRequests, 1) << "allocation " << successes;
    EXPECT_EQ(script_.liveObjects, 0) << "allocation " << successes;
    // Done once an attempt has sent the purged record and logged no failure.
    return script_.enrollments.size() == 1 && script_.enrollments[0].record == LR"({"a":"x"})" &&
           test::RecordsAt(L"CorvanerImpl", 33).empty();
  });
}

// The bus calls back on a thread of its own that never initialised COM: the module works there through the
// process's multithreaded apartment.
TEST_F(CorvanerModuleTest, CallbackOnABusThreadUsesTheProcessApartment) {
  test::Watchdog watchdog;
  test::RegisteredPlatformClient registered(script_);
  ASSERT_EQ(Initialize(), MODULE_STATUS_SUCCESS);
  const test::BusCall subscription = Subscription();
  std::uint32_t result = MODULE_STATUS_UNSUCCESSFUL;
  // The thread never initialises COM. Joining before the checks ensures result has been written.
  std::thread([&] { result = DeliverTo(subscription, LR"({"a":"x"})"); }).join();
  EXPECT_EQ(result, MODULE_STATUS_SUCCESS);
  EXPECT_EQ(script_.enrollments.size(), 1u);
  EXPECT_EQ(test::RecordingHost::Instance().Unloads().size(), 1u);
}

}  // namespace
