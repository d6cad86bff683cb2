#pragma once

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

}  // namespace test
