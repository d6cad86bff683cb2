// The module manager under concurrent traffic: many modules leaving at random moments, unload storms across the
// whole life cycle, stop racing wait and a held removal, on-demand triggers racing purges. Each test runs under a
// watchdog, so that a deadlock fails the run. After each run the fake world must show, for every module, one
// complete life cycle (or its failure variant) with no two exports overlapping, no call after DestroyModule or
// after the file was freed, and every load given back.

#include "framework/ModuleManager.h"
#include "tests/framework/ModuleManagerFakes.h"
#include "tests/harness/Latch.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::FakeModule;
using test::FakeModuleLibrary;
using test::FakeWorld;
using test::TestLog;
using Calls = std::vector<std::string>;

// The exact sequence of exports, in order, that a module library sees when it is loaded,
// initialized, started, stopped and removed; CallsOf results are compared with these lists element
// by element.
const Calls kFullLifeCycle = {"NewModule",  "InitializeModule",   "StartModule",
                              "StopModule", "UninitializeModule", "DestroyModule"};
// A failed InitializeModule goes straight to DestroyModule, with no UninitializeModule.
const Calls kInitializeFailed = {"NewModule", "InitializeModule", "DestroyModule"};
// A failed StartModule is undone with UninitializeModule and never gets StopModule.
const Calls kStartFailed = {"NewModule", "InitializeModule", "StartModule", "UninitializeModule", "DestroyModule"};
// Accepted only in the unload storm, where a request can arrive before the module is initialized
// or before it is started.
const Calls kRemovedBeforeInitialize = {"NewModule", "DestroyModule"};
const Calls kRemovedBeforeStart = {"NewModule", "InitializeModule", "UninitializeModule", "DestroyModule"};

// Draws a fresh seed for each run and prints it, so that a failing run's random choices can be
// replayed by using the printed value; each test also passes it to SCOPED_TRACE so it appears in
// every failure message.
unsigned Seed() {
  const unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  return seed;
}

class ModuleManagerStressTest : public ::testing::Test {
 protected:
  // The test log is shared by all tests, so it is cleared on both sides, and the round loops clear
  // it again after each round.
  void SetUp() override { TestLog().Clear(); }
  void TearDown() override { TestLog().Clear(); }

  // A single watchdog covers all rounds of a test, so a hang in any round fails the test.
  test::Watchdog watchdog_{std::chrono::seconds(60)};
};

// How one module of the crowd leaves.
enum class Leaving {
  FromStart,
  TwiceFromStart,
  FromBusThread,
  TwiceFromBusThread,
  FromInitialize,
  InitializeFails,
  StartFails
};
// Must equal the number of Leaving enumerators (seven), since random() % kLeavingKinds picks the
// kind; a new enumerator beyond this count would never be drawn.
constexpr int kLeavingKinds = 7;

TEST_F(ModuleManagerStressTest, TwoHundredModulesLeaveAtRandomMoments) {
  const unsigned seed = Seed();
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  for (int round = 0; round < 3; ++round) {
    FakeWorld world(test::kMaxFakeLibraries);
    std::vector<Leaving> leaving(world.LibraryCount());
    // Four simulated bus threads, each holding the modules whose callback it will run; each
    // bus-thread leaver is given to one of them at random.
    std::vector<std::vector<std::size_t>> busWork(4);
    for (std::size_t i = 0; i < world.LibraryCount(); ++i) {
      leaving[i] = static_cast<Leaving>(random() % kLeavingKinds);
      FakeModuleLibrary& library = world.Library(i);
      switch (leaving[i]) {
        case Leaving::InitializeFails:
          library.results["InitializeModule"] = MODULE_STATUS_UNSUCCESSFUL;
          break;
        case Leaving::StartFails:
          library.results["StartModule"] = MODULE_STATUS_UNSUCCESSFUL;
          break;
        case Leaving::FromBusThread:
        case Leaving::TwiceFromBusThread:
          busWork[random() % busWork.size()].push_back(i);
          break;
        default:
          break;
      }
      const Leaving how = leaving[i];
      // Runs inside every export except NewModule. The second Unload is a duplicate request, and
      // every fifth module also asks to unload a name with no module, for example "Ghost10" for i
      // = 10.
      library.hook = [how, i](const std::string& name, FakeModule& module) {
        if ((name == "StartModule" && (how == Leaving::FromStart || how == Leaving::TwiceFromStart)) ||
            (name == "InitializeModule" && how == Leaving::FromInitialize)) {
          module.Unload();
          if (how == Leaving::TwiceFromStart) module.Unload();
          if (i % 5 == 0) module.Unload((L"Ghost" + std::to_wstring(i)).c_str());
        }
      };
    }
    // Shuffled so that callbacks run in an order unrelated to library index.
    for (auto& work : busWork) std::shuffle(work.begin(), work.end(), random);

    auto manager = world.MakeManager();
    ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
    // The bus threads call their modules while start runs, while the worker removes others, and after.
    test::Latch line(busWork.size() + 1);
    std::vector<std::thread> busThreads;
    for (const auto& work : busWork) {
      busThreads.emplace_back([&world, &line, &leaving, work] {
        line.ArriveAndWait();
        for (std::size_t index : work) {
          // RunCallback checks that the library is loaded at both ends of the body. A
          // TwiceFromBusThread callback blocks until its module is destroyed, so the run hangs
          // unless the worker can remove a module whose callback is still running, and it files a
          // violation if the library is freed before the body returns.
          world.Library(index).RunCallback([&](FakeModule& module) {
            module.Unload();
            if (leaving[index] == Leaving::TwiceFromBusThread) {
              module.Unload();
              module.Unload(L"Nobody");
              // Still in the module's own code when the worker has destroyed it and freed its library.
              world.WaitFor("DestroyModule", world.Library(index).FileName());
            }
          });
        }
      });
    }
    line.ArriveAndWait();
    ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
    for (std::thread& thread : busThreads) thread.join();  // the bus stops only once its callbacks have returned
    EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
    manager.reset();

    std::set<DWORD> removers;
    for (std::size_t i = 0; i < world.LibraryCount(); ++i) {
      const std::wstring file = world.Library(i).FileName();
      // Only the two failure kinds change the expected calls; a module that asked to leave from
      // InitializeModule, from StartModule or from a bus thread still shows the full cycle.
      const Calls expected = leaving[i] == Leaving::InitializeFails ? kInitializeFailed
                             : leaving[i] == Leaving::StartFails    ? kStartFailed
                                                                    : kFullLifeCycle;
      ASSERT_EQ(world.CallsOf(file), expected) << "round " << round << ", module " << i;
      if (expected == kFullLifeCycle) {
        for (const test::FakeEvent& event : world.EventsOf(file)) {
          // Every full-cycle module asked to leave by itself, so its StopModule thread shows who
          // removed it; all of them must come from one thread.
          if (event.what == "StopModule") removers.insert(event.thread);
        }
      }
    }
    EXPECT_EQ(removers.size(), 1u) << "every module that asked to leave is removed by the one unload worker";
    world.ExpectClean();
    TestLog().Clear();
  }
}

// Four threads each make 300 random unload or purge calls, both with true and with false as the
// second argument, on names Mod0 to Mod65, so 6 of the 66 names have no module.
TEST_F(ModuleManagerStressTest, UnloadStormAcrossTheWholeLifeCycle) {
  const unsigned seed = Seed();
  SCOPED_TRACE(seed);
  constexpr std::size_t kModules = 60;
  constexpr int kStormThreads = 4;
  for (int round = 0; round < 5; ++round) {
    FakeWorld world(kModules);
    auto manager = world.MakeManager();
    test::Latch line(kStormThreads + 1);
    std::vector<std::thread> storm;
    for (int t = 0; t < kStormThreads; ++t) {
      storm.emplace_back([&, t] {
        // Each thread's sequence is derived from the run seed, the round and the thread index, so
        // the threads differ while the printed seed still fixes what each one draws.
        std::mt19937 random(seed + round * 17 + t);
        line.ArriveAndWait();
        for (int n = 0; n < 300; ++n) {
          // A few names that no module has.
          const std::wstring name = L"Mod" + std::to_wstring(random() % (kModules + 6));
          switch (random() % 4) {
            case 0:
              manager->unloadModule(name, false);
              break;
            case 1:
              manager->unloadModule(name, true);
              break;
            case 2:
              manager->purgeModule(name, false);
              break;
            default:
              manager->purgeModule(name, true);
              break;
          }
          if (n % 16 == 0) std::this_thread::yield();
        }
      });
    }
    // Once the storm is over, whatever is left asks to leave, so that wait returns.
    std::thread closer([&] {
      for (std::thread& thread : storm) thread.join();
      for (std::size_t i = 0; i < kModules; ++i) manager->unloadModule(world.Library(i).Name(), false);
    });
    // The main thread arrives last, so storm calls can land before initialize, between initialize
    // and start, during wait, and while stop runs.
    line.ArriveAndWait();
    ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
    closer.join();
    manager.reset();

    for (std::size_t i = 0; i < kModules; ++i) {
      const Calls calls = world.CallsOf(world.Library(i).FileName());
      // A module removed early shows one of the shorter sequences, or no calls at all; a partial
      // sequence such as a missing DestroyModule fails the test.
      EXPECT_TRUE(calls == kFullLifeCycle || calls == kRemovedBeforeStart || calls == kRemovedBeforeInitialize ||
                  calls.empty())
          << "round " << round << ", module " << i << ": " << calls.size() << " calls";
    }
    world.ExpectClean();
    TestLog().Clear();
  }
}

// Mod0 leaves from StartModule, and its StopModule then blocks until release. The stopper calls
// stop only once that StopModule is held, and the releaser frees it just after stop begins,
// yielding first on odd rounds to vary which side gets ahead.
TEST_F(ModuleManagerStressTest, StopRacesWaitAndAHeldRemoval) {
  for (int round = 0; round < 20; ++round) {
    FakeWorld world(3);
    test::Latch held;
    test::Latch stopping;
    test::Latch release;
    world.Library(0).hook = [&](const std::string& name, FakeModule& module) {
      if (name == "StartModule") module.Unload();
      if (name == "StopModule") {
        held.CountDown();
        release.Wait();
      }
    };
    auto manager = world.MakeManager();
    ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
    DWORD stopperId = 0;
    std::thread stopper([&] {
      stopperId = ::GetCurrentThreadId();
      held.Wait();
      stopping.CountDown();
      EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
    });
    std::thread releaser([&] {
      stopping.Wait();
      if (round % 2 == 1) std::this_thread::yield();
      release.CountDown();
    });
    EXPECT_EQ(manager->wait(), MODULE_STATUS_SUCCESS);
    stopper.join();
    releaser.join();

    EXPECT_EQ(world.CallsOf(L"Mod0.dll"), kFullLifeCycle);
    for (const wchar_t* file : {L"Mod1.dll", L"Mod2.dll"}) {
      EXPECT_EQ(world.CallsOf(file), kFullLifeCycle);
      // Mod1 and Mod2 never asked to leave, so stop removes them on the stopper thread, and only
      // after the bus has been stopped.
      EXPECT_LT(world.IndexOf("StopMessageManager"), world.IndexOf("StopModule", file));
      for (const test::FakeEvent& event : world.EventsOf(file)) {
        if (event.what == "StopModule") {
          EXPECT_EQ(event.thread, stopperId);
        }
      }
    }
    // The held removal was finished by the worker before stop went on.
    EXPECT_LT(world.IndexOf("DestroyModule", L"Mod0.dll"), world.IndexOf("StopMessageManager"));
    manager.reset();
    world.ExpectClean();
  }
}

TEST_F(ModuleManagerStressTest, TriggersRacePurgesAndModulesThatLeave) {
  const unsigned seed = Seed();
  SCOPED_TRACE(seed);
  constexpr std::size_t kModules = 24;
  for (int round = 0; round < 16; ++round) {
    // Zero modules come from the world's default configuration; each one is added here with a
    // subscription on Topic(i % 6), so every topic triggers four modules.
    FakeWorld world(kModules, 0);
    for (std::size_t i = 0; i < kModules; ++i) {
      Vorlund::ModuleConfig config = world.ModuleConfigOf(i);
      config.subscriptions.push_back({L"Topic" + std::to_wstring(i % 6), true});
      world.config->modules.push_back(config);
      // Half of them leave as soon as they have their trigger.
      if (i % 2 == 0) {
        world.Library(i).hook = [](const std::string& name, FakeModule& module) {
          if (name == "DirectMessage") module.Unload();
        };
      }
    }
    // Passing true makes the manager on-demand, so a module is loaded only when a delivery on one
    // of its topics triggers it.
    auto manager = world.MakeManager(true);
    ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
    test::Latch line(4);
    std::vector<std::thread> threads;
    // Three threads deliver 150 random topics each, while a fourth makes eight rounds (n = 0, 3,
    // ..., 21) of one purge and one unload of random modules.
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(seed + round * 7 + t);
        line.ArriveAndWait();
        for (int n = 0; n < 150; ++n) world.Bus().Deliver(L"Topic" + std::to_wstring(random() % 6));
      });
    }
    threads.emplace_back([&] {
      std::mt19937 random(seed + round);
      line.ArriveAndWait();
      for (std::size_t n = 0; n < kModules; n += 3) {
        const std::wstring name = world.Library(random() % kModules).Name();
        // The purge flag alternates: true for n = 0, 6, 12 and 18, false for n = 3, 9, 15 and 21.
        manager->purgeModule(name, n % 2 == 0);
        manager->unloadModule(world.Library(random() % kModules).Name(), false);
        std::this_thread::yield();
      }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
    manager.reset();

    for (std::size_t i = 0; i < kModules; ++i) {
      // Any number of complete visits, the last of which stop may have ended.
      const Calls calls = world.CallsOf(world.Library(i).FileName());
      std::size_t at = 0;
      while (at < calls.size()) {
        const Calls visit = {"NewModule", "InitializeModule", "StartModule", "DirectMessage"};
        // Each visit is exactly seven calls: the loading four, ending in the trigger's
        // DirectMessage, followed by the removing three. Fourteen calls therefore mean two visits,
        // and a count that is not a multiple of seven fails this assertion.
        ASSERT_LE(at + 7, calls.size()) << "module " << i << " ends in the middle of a visit";
        EXPECT_EQ(Calls(calls.begin() + at, calls.begin() + at + 4), visit) << "module " << i;
        EXPECT_EQ(Calls(calls.begin() + at + 4, calls.begin() + at + 7),
                  (Calls{"StopModule", "UninitializeModule", "DestroyModule"}))
            << "module " << i;
        at += 7;
      }
    }
    world.ExpectClean();
    TestLog().Clear();
  }
}

TEST_F(ModuleManagerStressTest, SecondTriggerRacesTheRemovalOfTheModuleItsFirstLoaded) {
  // The module asks to leave while its first trigger is handed to it, so the unload worker waits to remove it
  // while the on-demand worker takes the module's second trigger: both go for the module and modulesLock at once.
  for (int round = 0; round < 20; ++round) {
    FakeWorld world(1, 0);
    Vorlund::ModuleConfig config = world.ModuleConfigOf(0);
    config.subscriptions.push_back({L"Go", true});
    world.config->modules.push_back(config);
    world.Library(0).hook = [](const std::string& name, FakeModule& module) {
      if (name == "DirectMessage") module.Unload();
    };
    auto manager = world.MakeManager(true);
    ASSERT_EQ(manager->initialize(world.config, {}), MODULE_STATUS_SUCCESS);
    // Both triggers are delivered on the test thread before start, so they are already queued for
    // the on-demand worker when start runs.
    world.Bus().Deliver(L"Go");
    world.Bus().Deliver(L"Go");
    ASSERT_EQ(manager->start(), MODULE_STATUS_SUCCESS);
    // Stop is held back until the first visit has ended, so stop can end at most a second visit.
    world.WaitFor("DestroyModule", L"Mod0.dll");
    EXPECT_EQ(manager->stop(), MODULE_STATUS_SUCCESS);
    manager.reset();
    const Calls calls = world.CallsOf(L"Mod0.dll");
    const Calls visit = {"NewModule",  "InitializeModule",   "StartModule",  "DirectMessage",
                         "StopModule", "UninitializeModule", "DestroyModule"};
    // The second trigger finds the module loaded, or already gone and loads it again.
    EXPECT_TRUE(calls == visit || (calls.size() == 14 && Calls(calls.begin(), calls.begin() + 7) == visit &&
                                   Calls(calls.begin() + 7, calls.end()) == visit))
        << calls.size() << " calls";
    world.ExpectClean();
  }
}

}  // namespace
