// Compiled only into the framework's lock-checking test variant.

#include "framework/RankedMutex.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Vorlund {
namespace {

// One bit per rank held. Trivial, so that no destructor runs at the thread's end (nor keeps a library mapped).
thread_local std::uint32_t t_heldRanks = 0;

// Ranks must be below 32 to fit the one-word set.
std::uint32_t BitOf(LockRank rank) { return std::uint32_t{1} << static_cast<unsigned>(rank); }

const char* NameOf(LockRank rank) {
  switch (rank) {
    case LockRank::lifecycle:
      return "lifecycleLock";
    case LockRank::modules:
      return "modulesLock";
    case LockRank::moduleToken:
      return "a module's token";
    case LockRank::moduleLibs:
      return "moduleLibsLock";
    case LockRank::triggerSubscriptions:
      return "triggerSubscriptionsLock";
    case LockRank::triggers:
      return "triggersLock";
    case LockRank::unloadQueue:
      return "unloadQueueLock";
  }
  return "an unknown lock";
}

// Scans down from bit 31 and returns the first rank held. With nothing held it stops at 0, so Fail
// checks t_heldRanks first.
LockRank HighestHeld() {
  unsigned rank = 31;
  while (rank > 0 && (t_heldRanks & (std::uint32_t{1} << rank)) == 0) --rank;
  return static_cast<LockRank>(rank);
}

// Writes the rank and, when any lock is held, the highest one held, then aborts without unwinding.
[[noreturn]] void Fail(const char* text, LockRank rank) {
  std::fprintf(stderr, "%s%s (rank %u)", text, NameOf(rank), static_cast<unsigned>(rank));
  if (t_heldRanks != 0) {
    const LockRank highest = HighestHeld();
    std::fprintf(stderr, " while holding %s (rank %u)", NameOf(highest), static_cast<unsigned>(highest));
  }
  std::fputs("\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

namespace LockRankRecord {

void beforeTaking(LockRank rank) noexcept {
  // Any held rank equal to or above this one makes the set at least BitOf(rank). Holding rank 3
  // (8) and taking rank 2 (4) fails, taking rank 4 (16) passes, and taking rank 3 again fails.
  if (t_heldRanks >= BitOf(rank)) Fail("Lock order broken: taking ", rank);
}

void taken(LockRank rank) noexcept { t_heldRanks |= BitOf(rank); }

// Clears only this rank's bit; every other rank held stays recorded.
void released(LockRank rank) noexcept { t_heldRanks &= ~BitOf(rank); }

void failNotHeld(LockRank rank) noexcept { Fail("Lock not held: the call needs ", rank); }

}  // namespace LockRankRecord
}  // namespace Vorlund
