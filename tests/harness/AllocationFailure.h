#pragma once

#include <gtest/gtest.h>

#include <cstddef>

namespace test {

// A test program that links the test_allocation_failure library replaces the global operator new so that a test
// can make one allocation of its own thread fail with std::bad_alloc, the way running out of memory does.

// The allocation that follows `successes` further allocations on the calling thread fails; later ones succeed.
void FailAllocationAfter(std::size_t successes);
// No allocation of the calling thread fails (also undoes a failure that has not come yet).
void StopFailingAllocations();

// Fails one allocation of the calling thread for the life of a scope, and clears a failure that did not come.
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(std::size_t successes = 0) { FailAllocationAfter(successes); }
  ~ScopedAllocationFailure() { StopFailingAllocations(); }
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

// Runs attempt(0), attempt(1), ... until one returns true. attempt(n) makes the n-th allocation of the work under
// test fail (with a ScopedAllocationFailure(n) around it), checks how the work failed, and returns true when nothing
// failed, which ends the series: so every allocation of the work fails once. The test fails when no attempt of
// the first `limit` succeeds.
template <typename Attempt>
void FailEachAllocationInTurn(Attempt attempt, std::size_t limit = 200) {
  for (std::size_t successes = 0; successes < limit; ++successes) {
    if (attempt(successes)) return;
  }
  ADD_FAILURE() << "the work never succeeded";
}

}  // namespace test
