// DestroyModule while the stand-in bus, loaded into this program, still delivers to the module on its own threads.
#include "framework/quorlink/QuorlinkClientImpl.h"
#include "framework/quorlink/QuorlinkShim.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/StandInBus.h"
#include "tests/harness/Watchdog.h"
#include "tests/modulebase/ModuleHost.h"
#include "tests/modulebase/RecordingModuleFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using test::RecordingHost;
using test::RecordingModule;
using Vorlund::Message;

constexpr ModuleStatus kNotReturned = 0xDEADBEEF;
const wchar_t kTopic[] = L"Context.Retrieved";

// The bus's Unsubscribe, announced before it is called: the test learns that a module's destruction has begun
// ending its subscriptions.
UnsubscribeFunction g_busUnsubscribe = nullptr;
test::Latch* g_unsubscribing = nullptr;

std::uint32_t AnnouncedUnsubscribe(MessageManagerHandle* handle, std::uint32_t id) {
  if (g_unsubscribing != nullptr) g_unsubscribing->CountDown();
  return g_busUnsubscribe(handle, id);
}

class ModuleDestructionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingHost::Instance().Reset();
    test::TestLog().Clear();
    RecordingModule::live = 0;
    g_unsubscribing = &unsubscribing_;
  }

  void TearDown() override {
    g_unsubscribing = nullptr;
    test::SetModuleFactory(nullptr);
  }

  void StartBus(const std::string& settings) {
    ASSERT_NO_FATAL_FAILURE(bus_.Start(settings));
    g_busUnsubscribe = bus_.Table().Unsubscribe;
  }

  // A recording module named "Relay" initialised over the bus, whose initialize runs the hook.
  ModuleHandle* ModuleOverBus(RecordingModule::Hook onInitialize) {
    ModuleHandle* handle =
        test::NewRecordingModule([onInitialize](RecordingModule& module) { module.onInitialize = onInitialize; });
    const QuorlinkApiTable& bus = bus_.Table();
    EXPECT_EQ(InitializeModule(handle, L"Relay", L"", 0, nullptr, nullptr, bus.handle, bus.Publish, bus.Request,
                               bus.InvalidateReplyCallback, bus.Subscribe, bus.SubscribeFilter, &AnnouncedUnsubscribe,
                               test::kUnloadContext, &test::HostUnload),
              MODULE_STATUS_SUCCESS);
    return handle;
  }

  // Another participant of the bus.
  std::unique_ptr<Vorlund::QuorlinkClientImpl> Peer() {
    return std::make_unique<Vorlund::QuorlinkClientImpl>(std::make_shared<Vorlund::QuorlinkShim>(bus_.Table()));
  }

  test::Latch unsubscribing_;

 private:
  test::StandInBus bus_;
};

// A callback that asked to leave is still running when the host destroys the module on another thread: the module
// object stays whole until the callback has returned, and what is published once its destruction has begun does
// not reach it.
TEST_F(ModuleDestructionTest, WaitsForACallbackOnABusThreadAndDeliversNothingOnceBegun) {
  test::Watchdog watchdog;
  ASSERT_NO_FATAL_FAILURE(StartBus("DeliveryThreads=2\n"));
  test::Latch inCallback, release;
  std::atomic<int> deliveries{0};
  std::atomic<int> liveWhenReturning{-1};
  ModuleHandle* handle = ModuleOverBus([&](RecordingModule& self) {
    return self.subscribe(kTopic, [&](std::shared_ptr<Message>) {
      if (++deliveries == 1) {
        self.unload();
        inCallback.CountDown();
        release.Wait();
      }
      liveWhenReturning = RecordingModule::live.load();
      return MODULE_STATUS_SUCCESS;
    });
  });
  auto peer = Peer();
  test::Latch markerSeen;
  ASSERT_EQ(peer->subscribe(L"Marker", [&markerSeen](std::shared_ptr<Message>) {
    markerSeen.CountDown();
    return MODULE_STATUS_SUCCESS;
  }),
            MODULE_STATUS_SUCCESS);

  ASSERT_EQ(peer->publish(Message::create(kTopic, L"Gatherer", L"{}")), MODULE_STATUS_SUCCESS);
  inCallback.Wait();
  ASSERT_EQ(RecordingHost::Instance().Unloads().size(), 1u);
  ModuleStatus destroyed = kNotReturned;
  std::thread host([&] { destroyed = DestroyModule(handle); });
  unsubscribing_.Wait();
  EXPECT_EQ(RecordingModule::live.load(), 1) << "the module object went while its callback ran";

  // One delivery thread is held in the callback: the other takes these two in order.
  ASSERT_EQ(peer->publish(Message::create(kTopic, L"Gatherer", L"{}")), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(peer->publish(Message::create(L"Marker", L"Gatherer", L"")), MODULE_STATUS_SUCCESS);
  markerSeen.Wait();
  EXPECT_EQ(RecordingModule::live.load(), 1);

  release.CountDown();
  host.join();
  EXPECT_EQ(destroyed, MODULE_STATUS_SUCCESS);
  EXPECT_EQ(liveWhenReturning.load(), 1);
  EXPECT_EQ(RecordingModule::live.load(), 0);
  EXPECT_EQ(deliveries.load(), 1) << "a message published during the destruction reached the module";
}

// The host may destroy a module on the very thread of one of its callbacks: that callback is not waited for.
TEST_F(ModuleDestructionTest, DestroyedFromInsideItsOwnCallback) {
  test::Watchdog watchdog;
  ASSERT_NO_FATAL_FAILURE(StartBus("DeliveryThreads=1\n"));
  ModuleHandle* handle = nullptr;
  test::Latch returned;
  ModuleStatus destroyed = kNotReturned;
  int liveAfterwards = -1;
  handle = ModuleOverBus([&](RecordingModule& self) {
    return self.subscribe(kTopic, [&](std::shared_ptr<Message>) {
      destroyed = DestroyModule(handle);
      liveAfterwards = RecordingModule::live.load();
      returned.CountDown();
      return MODULE_STATUS_SUCCESS;
    });
  });
  auto peer = Peer();
  ASSERT_EQ(peer->publish(Message::create(kTopic, L"Gatherer", L"{}")), MODULE_STATUS_SUCCESS);
  returned.Wait();
  EXPECT_EQ(destroyed, MODULE_STATUS_SUCCESS);
  EXPECT_EQ(liveAfterwards, 0);
}

}  // namespace
