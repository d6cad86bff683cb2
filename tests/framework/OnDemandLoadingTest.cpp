// On-demand loading: modules loaded by a message on one of their trigger topics, over fake libraries and a fake
// bus whose deliveries the tests make on threads of their own.

#include "framework/ModuleManager.h"
#include "tests/framework/LibraryFakes.h"
#include "tests/framework/ModuleManagerFakes.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::FakeEvent;
using test::FakeModule;
using test::FakeWorld;
using test::LoggedRecord;
using test::RecordsAt;
using test::TestLog;
using Calls = std::vector<std::string>;

// Logger source name of the manager implementation. RecordsAt takes it with a number to pick out
// the records each test checks.
constexpr wchar_t kImpl[] = L"ModuleManagerImpl";

// Keeps only the message text, in record order, so expectations can compare a whole vector of
// strings at once.
std::vector<std::wstring> Messages(const std::vector<LoggedRecord>& records) {
  std::vector<std::wstring> messages;
  for (const LoggedRecord& record : records) messages.push_back(record.message);
  return messages;
}

class OnDemandLoadingTest : public ::testing::Test {
 protected:
  // The test log is cleared for each test, so record counts such as the two at 866 see only this
  // test's records.
  void SetUp() override { TestLog().Clear(); }

  // Configures module library index with trigger subscriptions on the given topics.
  void ConfigureTriggered(FakeWorld& world, std::size_t index, std::vector<std::wstring> topics) {
    world.config->modules.push_back(TriggeredConfig(world, index, std::move(topics)));
  }
  // Starts from the world's plain config for library index and appends one subscription per topic,
  // flagged true. ConfigureTriggered must run before initialize for the manager to see it.
  Vorlund::ModuleConfig TriggeredConfig(FakeWorld& world, std::size_t index, std::vector<std::wstring> topics) {
    Vorlund::ModuleConfig config = world.ModuleConfigOf(index);
    for (const std::wstring& topic : topics) config.subscriptions.push_back({topic, true});
    return config;
  }

  // Delivers a message on a thread of the bus's own, as the bus library does; returns that thread's id.
  DWORD DeliverFromBusThread(FakeWorld& world, const std::wstring& topic, const std::wstring& payload = L"payload") {
    // Written on the bus thread and read only after join, so the returned id is complete. Deliver
    // itself has returned by then, whatever work it passed on.
    DWORD thread = 0;
    std::thread bus([&] {
      thread = ::GetCurrentThreadId();
      world.Bus().Deliver(topic, payload);
    });
    bus.join();
    return thread;
  }

  std::size_t SubscriptionsOn(FakeWorld& world, const std::wstring& topic) {
    std::size_t count = 0;
    // Counts every subscription with that exact topic, so a topic subscribed twice counts 2.
    for (const auto& subscription : world.Bus().Subscriptions()) count += subscription.name == topic ? 1 : 0;
    return count;
  }

  // Taken while the fixture is built on the test's own thread, to tell test-thread calls apart
  // from worker calls.
  const DWORD main_ = ::GetCurrentThreadId();
  test::Watchdog watchdog_{std::chrono::seconds(60)};
};

TEST_F(OnDemandLoadingTest, TriggerLoadsStartsAndHandsTheMessageToTheModuleOnTheWorker) {
  FakeWorld world(2, 0);
  ConfigureTriggered(world, 0, {L"Go"});
  ConfigureTriggered(world, 1, {L"Sync"});
  // true selects on-demand mode; the last test passes false and gets modules loaded by initialize.
  auto manager = world.MakeManager(true);
  ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  // Triggered modules are not loaded by initialize; only their topics are subscribed.
  EXPECT_TRUE(world.EventsOf(L"Mod0.dll").empty());
  ASSERT_EQ(SubscriptionsOn(world, L"Go"), 1u);
  // Subscriptions are made in the manager's name, not in the module's.
  for (const auto& subscription : world.Bus().Subscriptions()) EXPECT_EQ(subscription.subscriber, L"ModuleManager");
  // One record per trigger topic, here Go and Sync.
  EXPECT_EQ(RecordsAt(kImpl, 866).size(), 2u);
  EXPECT_EQ(RecordsAt(kImpl, 866)[0].message.find(L"Subscribed to on-demand trigger message \""), 0u);
  // In on-demand mode wait returns this status at once instead of blocking.
  EXPECT_EQ(manager->wait(), MODULE_STATUS_ON_DEMAND_ENABLED);
  EXPECT_EQ(RecordsAt(kImpl, 270)[0].message, L"Module Manager wait called when on demand mode is enabled. Returning.");

  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  const DWORD bus = DeliverFromBusThread(world, L"Go", L"first");
  world.WaitFor("DirectMessage", L"Mod0.dll");
  std::vector<FakeEvent> calls;
  // Library load and free events are dropped, leaving only the module entry points in call order.
  for (const FakeEvent& event : world.EventsOf(L"Mod0.dll")) {
    if (event.what != "load" && event.what != "free") calls.push_back(event);
  }
  ASSERT_EQ(calls.size(), 4u);
  const std::vector<std::string> expected = {"NewModule", "InitializeModule", "StartModule", "DirectMessage"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].what, expected[i]);
    // All four calls share one thread. The checks below show it is neither the test thread nor the
    // bus thread, so it is the manager's worker.
    EXPECT_EQ(calls[i].thread, calls[0].thread);
  }
  EXPECT_NE(calls[0].thread, main_);
  EXPECT_NE(calls[0].thread, bus);
  // The message handed to the module carries its trigger topic as detail.
  EXPECT_EQ(calls[3].detail, L"Go");

  // Once the worker has moved on to another trigger, Mod0 is loaded and nobody holds it: its next trigger is only
  // logged.
  world.Bus().Deliver(L"Sync");
  // Waiting for Mod1's message ensures the worker has finished with Mod0 before Go arrives again.
  world.WaitFor("DirectMessage", L"Mod1.dll");
  world.Bus().Deliver(L"Go");
  EXPECT_EQ(Messages(RecordsAt(kImpl, 764)), (std::vector<std::wstring>{L"Module Mod0 already loaded"}));
  EXPECT_EQ(world.CountOf("DirectMessage", L"Mod0.dll"), 1u);

  // A module that left is loaded afresh by its next trigger.
  world.Library(0).LastModule()->Unload();
  world.WaitFor("DestroyModule", L"Mod0.dll");
  DeliverFromBusThread(world, L"Go", L"second");
  // Waits for the second DirectMessage, the one from the reload.
  world.WaitFor("DirectMessage", L"Mod0.dll", 2);
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"),
            (Calls{"NewModule", "InitializeModule", "StartModule", "DirectMessage", "StopModule", "UninitializeModule",
                   "DestroyModule", "NewModule", "InitializeModule", "StartModule", "DirectMessage"}));

  // A purge ends its trigger subscriptions.
  EXPECT_EQ(manager->purgeModule(L"Mod0", true), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(SubscriptionsOn(world, L"Go"), 0u);
  EXPECT_EQ(Messages(RecordsAt(kImpl, 881)),
            (std::vector<std::wstring>{L"Unubscribed to on-demand trigger message \"Go\"."}));
  EXPECT_EQ(world.CallsOf(L"Mod0.dll").back(), "DestroyModule");
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  // The manager is destroyed first so ExpectClean sees every library and subscription it held
  // released.
  manager.reset();
  world.ExpectClean();
}

TEST_F(OnDemandLoadingTest, QueuedTriggersOfALoadedOrPurgedModuleAreDropped) {
  FakeWorld world(3, 0);
  ConfigureTriggered(world, 0, {L"Twice"});
  ConfigureTriggered(world, 1, {L"Purged"});
  ConfigureTriggered(world, 2, {L"Last"});
  auto manager = world.MakeManager(true);
  ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  // Queued while no worker runs yet.
  world.Bus().Deliver(L"Twice");
  world.Bus().Deliver(L"Twice");
  world.Bus().Deliver(L"Purged");
  // Mod1 is purged while its trigger is still queued; the empty event list below shows that
  // trigger is dropped.
  EXPECT_EQ(manager->purgeModule(L"Mod1", true), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  // Triggers are taken in order, one at a time: once Mod2 has its message, the earlier ones are settled.
  world.Bus().Deliver(L"Last");
  world.WaitFor("DirectMessage", L"Mod2.dll");

  // Two Twice triggers but a single load: the second found Mod0 already loaded.
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule", "StartModule", "DirectMessage"}));
  EXPECT_TRUE(world.EventsOf(L"Mod1.dll").empty());
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  // After stop a trigger is dropped: nothing is queued and nothing loads.
  world.Bus().Deliver(L"Twice");
  EXPECT_EQ(world.CountOf("NewModule", L"Mod0.dll"), 1u);
  manager.reset();
  world.ExpectClean();
}

TEST_F(OnDemandLoadingTest, TopicSharedByTwoModulesIsUnsubscribedWithTheLastOne) {
  FakeWorld world(2, 0);
  ConfigureTriggered(world, 0, {L"Shared"});
  ConfigureTriggered(world, 1, {L"Shared", L"Own"});
  auto manager = world.MakeManager(true);
  ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  // A topic shared by two modules is subscribed once at initialize.
  EXPECT_EQ(SubscriptionsOn(world, L"Shared"), 1u);
  EXPECT_EQ(SubscriptionsOn(world, L"Own"), 1u);

  EXPECT_EQ(manager->purgeModule(L"Mod0", true), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(SubscriptionsOn(world, L"Shared"), 1u);
  // Mod1 still uses Shared, so purging Mod0 unsubscribes nothing at all.
  EXPECT_EQ(world.IndexOf("Unsubscribe"), -1);
  // Mod0 was never loaded: the purge's removal finds nothing and goes on.
  EXPECT_EQ(Messages(RecordsAt(kImpl, 340)),
            (std::vector<std::wstring>{L"Failed to unload module Mod0 for purge: 2147483658.  Continuing."}));

  // With false the unsubscriptions wait for the worker. Two Unsubscribe events recorded for
  // Quorlink.dll appear only after start.
  EXPECT_EQ(manager->purgeModule(L"Mod1", false), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  world.WaitFor("Unsubscribe", L"Quorlink.dll", 2);
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);  // lets the worker finish the purge
  EXPECT_TRUE(world.Bus().Subscriptions().empty());
  // Topics are unsubscribed in config order, and Shared goes only with its last user.
  EXPECT_EQ(Messages(RecordsAt(kImpl, 881)),
            (std::vector<std::wstring>{L"Unubscribed to on-demand trigger message \"Shared\".",
                                       L"Unubscribed to on-demand trigger message \"Own\"."}));
  manager.reset();
  world.ExpectClean();
}

TEST_F(OnDemandLoadingTest, AddedModuleGetsItsTriggersAndLoadModuleLoadsItAtOnce) {
  FakeWorld world(2, 0);
  ConfigureTriggered(world, 0, {L"Go"});
  auto manager = world.MakeManager(true);
  ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);

  // Each added trigger subscription subscribes its topic, subscribed before or not.
  ASSERT_EQ(manager->addModule(TriggeredConfig(world, 1, {L"Go"})), MODULE_STATUS_SUCCESS);
  // Go is subscribed a second time for Mod1 even though Mod0 already holds it.
  EXPECT_EQ(SubscriptionsOn(world, L"Go"), 2u);
  EXPECT_TRUE(world.EventsOf(L"Mod1.dll").empty());
  // A name that is already added, loaded or not, is refused as a duplicate.
  EXPECT_EQ(manager->loadModule(TriggeredConfig(world, 1, {L"Go"})), MODULE_STATUS_DUPLICATE_MODULE);

  EXPECT_EQ(manager->purgeModule(L"Mod1", true), MODULE_STATUS_SUCCESS);
  // After the purge, loadModule subscribes Later and loads Mod1 straight away instead of waiting
  // for a trigger.
  ASSERT_EQ(manager->loadModule(TriggeredConfig(world, 1, {L"Later"})), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(SubscriptionsOn(world, L"Later"), 1u);
  for (const FakeEvent& event : world.EventsOf(L"Mod1.dll")) {
    if (event.what != "load" && event.what != "free") {
      // Loads made by loadModule run on the calling test thread, not on the worker.
      EXPECT_EQ(event.thread, main_) << event.what;
    }
  }
  EXPECT_EQ(world.CallsOf(L"Mod1.dll"), (Calls{"NewModule", "InitializeModule", "StartModule"}));
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
  manager.reset();
  world.ExpectClean();
}

TEST_F(OnDemandLoadingTest, FailedLoadDropsTheTriggerAndTheNextTriggerTriesAgain) {
  FakeWorld world(1, 0);
  ConfigureTriggered(world, 0, {L"Go"});
  // StartModule fails with 0x80000002, which the log shows as 2147483650.
  world.Library(0).results["StartModule"] = MODULE_STATUS_UNSUCCESSFUL;
  auto manager = world.MakeManager(true);
  ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  world.Bus().Deliver(L"Go");
  world.WaitFor("DestroyModule", L"Mod0.dll");
  world.Bus().Deliver(L"Go");
  // The second trigger retries from scratch; the count of 2 waits for its teardown.
  world.WaitFor("DestroyModule", L"Mod0.dll", 2);
  // After a failed start there is no StopModule, only Uninitialize and Destroy.
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"),
            (Calls{"NewModule", "InitializeModule", "StartModule", "UninitializeModule", "DestroyModule", "NewModule",
                   "InitializeModule", "StartModule", "UninitializeModule", "DestroyModule"}));
  EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);  // the worker has finished both loads
  const std::vector<std::wstring> failures = Messages(RecordsAt(kImpl, 452));
  EXPECT_EQ(failures, (std::vector<std::wstring>(2, L"Failed to on-demand load module Mod0.  Status: 2147483650")));
  manager.reset();
  world.ExpectClean();
}

TEST_F(OnDemandLoadingTest, WithoutOnDemandModeTriggeredModulesLoadAtOnceAndNothingIsSubscribed) {
  FakeWorld world(1, 0);
  ConfigureTriggered(world, 0, {L"Go"});
  auto manager = world.MakeManager(false);
  ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
  // Without on-demand mode, initialize loads and initializes the triggered module like any other.
  EXPECT_EQ(world.CallsOf(L"Mod0.dll"), (Calls{"NewModule", "InitializeModule"}));
  ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
  // No Subscribe event is recorded at all, for any topic.
  EXPECT_EQ(world.IndexOf("Subscribe"), -1);
  manager.reset();
  // Stop is never called here; the check is only that destroying the manager frees every library.
  EXPECT_TRUE(world.AllFreed());
}

}  // namespace
