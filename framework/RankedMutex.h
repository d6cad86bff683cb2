#pragma once

// The module manager's locks, ranked by its lock order (ModuleManagerImpl.h draws it). Built with
// VORLUND_CHECK_LOCK_RANKS (the framework's test variant, never a deliverable), every thread keeps a record of the
// ranks it holds, and the process ends at once, with a message on stderr, when a thread takes a lock whose rank is
// not above every rank it holds, or when a call that needs a lock finds that its thread does not hold it: a broken
// order fails every run that takes the road, whatever the interleaving. Built without it, a RankedMutex is a
// std::mutex and assertHeld is empty.

#include <mutex>

#if defined(VORLUND_CHECK_LOCK_RANKS)
#include <atomic>
#include <thread>
#endif

namespace Vorlund {

// A thread takes locks in rising rank only, and holds at most one lock of a rank.
enum class LockRank : unsigned {
  lifecycle = 1,         // ModuleManager::_Impl::lifecycleLock
  modules,               // ModuleManager::_Impl::modulesLock
  moduleToken,           // a ModuleLib's lock token
  moduleLibs,            // ModuleManager::_Impl::moduleLibsLock
  triggerSubscriptions,  // ModuleManager::_Impl::triggerSubscriptionsLock
  triggers,              // ModuleManager::_Impl::triggersLock
  unloadQueue,           // ModuleManager::_Impl::unloadQueueLock, a leaf
};

#if defined(VORLUND_CHECK_LOCK_RANKS)

// The calling thread's record of the ranks it holds.
namespace LockRankRecord {
// Ends the process when the thread holds a rank equal to or above rank.
void beforeTaking(LockRank rank) noexcept;
void taken(LockRank rank) noexcept;
void released(LockRank rank) noexcept;
[[noreturn]] void failNotHeld(LockRank rank) noexcept;
}  // namespace LockRankRecord

template <LockRank Rank>
class RankedMutex {
 public:
  RankedMutex() = default;
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock() {
    LockRankRecord::beforeTaking(Rank);
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
    LockRankRecord::taken(Rank);
  }
  void unlock() {
    LockRankRecord::released(Rank);
    owner_.store(std::thread::id());
    mutex_.unlock();
  }
  bool heldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

// Ends the process unless the calling thread holds mutex: for the helpers whose contract is "called with it held".
template <LockRank Rank>
void assertHeld(const RankedMutex<Rank>& mutex) noexcept {
  if (!mutex.heldByThisThread()) LockRankRecord::failNotHeld(Rank);
}

#else

template <LockRank>
using RankedMutex = std::mutex;

template <typename Mutex>
void assertHeld(const Mutex&) noexcept {}

#endif

}  // namespace Vorlund
