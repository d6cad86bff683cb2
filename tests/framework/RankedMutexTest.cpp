// The module manager's lock ranks, as this test program's build of the framework checks them: locks taken in rising
// rank pass, and a lock taken out of rank, or a call that needs a lock its thread does not hold, ends the process
// at once (death tests: each runs in a child process of its own).

#include "framework/BusyMutex.h"
#include "framework/ModuleLib.h"
#include "framework/RankedMutex.h"
#include "tests/harness/Latch.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Vorlund::LockRank;
using Vorlund::RankedMutex;

// A lock of every rank, the module token as ModuleLib makes it.
struct OneLockOfEachRank {
  // Rank 1; the expected messages give ranks 1 through 7 in the order of these fields.
  RankedMutex<LockRank::lifecycle> lifecycle;
  RankedMutex<LockRank::modules> modules;
  // Ranked at 3 through ModuleLib::LockToken, between modules and moduleLibs.
  Vorlund::BusyMutex token;
  RankedMutex<LockRank::moduleLibs> moduleLibs;
  RankedMutex<LockRank::triggerSubscriptions> triggerSubscriptions;
  RankedMutex<LockRank::triggers> triggers;
  // Rank 7, the highest, so nothing else may be taken while it is held.
  RankedMutex<LockRank::unloadQueue> unloadQueue;
};

TEST(RankedMutexTest, LocksTakenInRisingRankPassAndMayBeLetGoInAnyOrder) {
  OneLockOfEachRank locks;
  {
    std::unique_lock<RankedMutex<LockRank::lifecycle>> lifecycle(locks.lifecycle);
    std::unique_lock<RankedMutex<LockRank::modules>> modules(locks.modules);
    Vorlund::ModuleLib::LockToken token(locks.token);
    std::unique_lock<RankedMutex<LockRank::moduleLibs>> moduleLibs(locks.moduleLibs);
    std::unique_lock<RankedMutex<LockRank::triggerSubscriptions>> subscriptions(locks.triggerSubscriptions);
    std::unique_lock<RankedMutex<LockRank::triggers>> triggers(locks.triggers);
    std::unique_lock<RankedMutex<LockRank::unloadQueue>> queue(locks.unloadQueue);
    // heldByThisThread answers for the calling thread only.
    EXPECT_TRUE(locks.modules.heldByThisThread());
    modules.unlock();
    EXPECT_FALSE(locks.modules.heldByThisThread());
    token.unlock();
    // Locks may be released in a different order from the one they were taken in.
    queue.unlock();
    // Once every higher rank is let go, a lower one may be taken again.
    subscriptions.unlock();
    triggers.unlock();
    moduleLibs.unlock();
    // Only lifecycle at rank 1 is held now, so modules and then the token rise again.
    modules.lock();
    token.lock();
  }
  // A token given up by an exception takes its rank with it.
  try {
    // Unwinding releases the token and modules; if their ranks stayed recorded, taking lifecycle
    // below would end the process.
    std::lock_guard modules(locks.modules);
    Vorlund::ModuleLib::LockToken token(locks.token);
    throw std::runtime_error("module export threw");
  } catch (const std::runtime_error&) {
  }
  std::lock_guard lifecycle(locks.lifecycle);
  std::lock_guard modules(locks.modules);
  // Passes without effect, because this thread holds modules.
  Vorlund::assertHeld(locks.modules);
}

struct OutOfRankCase {
  const char* name;
  std::function<void(OneLockOfEachRank& locks)> takeOutOfRank;
  const char* message;  // gtest's simple regular expression
};

const OutOfRankCase kOutOfRank[] = {
    {"ModulesLockUnderAModuleToken",
     [](OneLockOfEachRank& locks) {
       Vorlund::ModuleLib::LockToken token(locks.token);
       std::lock_guard modules(locks.modules);
     },
     "Lock order broken: taking modulesLock \\(rank 2\\) while holding a module's token \\(rank 3\\)"},
    {"LifecycleLockUnderModulesLock",
     [](OneLockOfEachRank& locks) {
       std::lock_guard modules(locks.modules);
       std::lock_guard lifecycle(locks.lifecycle);
     },
     "Lock order broken: taking lifecycleLock \\(rank 1\\) while holding modulesLock \\(rank 2\\)"},
    {"ModuleTokenUnderModuleLibsLock",
     [](OneLockOfEachRank& locks) {
       std::lock_guard libraries(locks.moduleLibs);
       Vorlund::ModuleLib::LockToken token(locks.token);
     },
     "Lock order broken: taking a module's token \\(rank 3\\) while holding moduleLibsLock \\(rank 4\\)"},
    {"TriggerSubscriptionsLockUnderTriggersLock",
     [](OneLockOfEachRank& locks) {
       std::lock_guard triggers(locks.triggers);
       std::lock_guard subscriptions(locks.triggerSubscriptions);
     },
     "Lock order broken: taking triggerSubscriptionsLock \\(rank 5\\) while holding triggersLock \\(rank 6\\)"},
    {"ModulesLockUnderTheUnloadQueueLock",
     [](OneLockOfEachRank& locks) {
       std::lock_guard queue(locks.unloadQueue);
       std::lock_guard modules(locks.modules);
     },
     "Lock order broken: taking modulesLock \\(rank 2\\) while holding unloadQueueLock \\(rank 7\\)"},
    {"SecondModuleToken",
     [](OneLockOfEachRank& locks) {
       // Equal ranks are refused too: a second token, even on another module's mutex, ends the
       // process.
       Vorlund::BusyMutex other;
       Vorlund::ModuleLib::LockToken token(locks.token);
       Vorlund::ModuleLib::LockToken second(other);
     },
     "Lock order broken: taking a module's token \\(rank 3\\) while holding a module's token \\(rank 3\\)"},
    {"SecondLeaf",
     [](OneLockOfEachRank& locks) {
       // Two locks of the top rank cannot be held together.
       RankedMutex<LockRank::unloadQueue> other;
       std::lock_guard queue(locks.unloadQueue);
       std::lock_guard second(other);
     },
     "Lock order broken: taking unloadQueueLock \\(rank 7\\) while holding unloadQueueLock \\(rank 7\\)"},
    {"LowerRankUnderSeveral",
     [](OneLockOfEachRank& locks) {
       // With several locks held, the message names the highest one held, triggers at rank 6.
       std::lock_guard modules(locks.modules);
       std::lock_guard libraries(locks.moduleLibs);
       std::lock_guard triggers(locks.triggers);
       Vorlund::ModuleLib::LockToken token(locks.token);
     },
     "Lock order broken: taking a module's token \\(rank 3\\) while holding triggersLock \\(rank 6\\)"},
};

class OutOfRankTest : public ::testing::TestWithParam<OutOfRankCase> {};

TEST_P(OutOfRankTest, EndsTheProcessAtOnce) {
  OneLockOfEachRank locks;
  // The death test runs the lambda in a child process, so the parent's locks stay untouched.
  EXPECT_DEATH(GetParam().takeOutOfRank(locks), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Orders, OutOfRankTest, ::testing::ValuesIn(kOutOfRank),
                         [](const ::testing::TestParamInfo<OutOfRankCase>& info) { return info.param.name; });

TEST(RankedMutexTest, CallThatNeedsALockItsThreadDoesNotHoldEndsTheProcess) {
  test::Watchdog watchdog;
  OneLockOfEachRank locks;
  const char* const notHeld = "Lock not held: the call needs modulesLock \\(rank 2\\)";
  EXPECT_DEATH(Vorlund::assertHeld(locks.modules), notHeld);
  // Held, but by another thread.
  test::Latch held;
  test::Latch done;
  // The holder takes modules, signals held, and keeps the lock until done is counted down.
  std::thread holder([&] {
    std::lock_guard modules(locks.modules);
    held.CountDown();
    done.Wait();
  });
  held.Wait();
  EXPECT_DEATH(Vorlund::assertHeld(locks.modules), notHeld);
  // The holder is let go only after the death check, so modules stays held throughout it.
  done.CountDown();
  holder.join();
}

}  // namespace
