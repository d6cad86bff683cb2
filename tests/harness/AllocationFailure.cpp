#include "tests/harness/AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace test {
namespace {

constexpr std::ptrdiff_t kNever = -1;

// Allocations of this thread left before the failing one; kNever when none is to fail.
thread_local std::ptrdiff_t t_allocationsBeforeFailure = kNever;

}  // namespace

void FailAllocationAfter(std::size_t successes) { t_allocationsBeforeFailure = static_cast<std::ptrdiff_t>(successes); }

void StopFailingAllocations() { t_allocationsBeforeFailure = kNever; }

}  // namespace test

// The replacements keep the standard library's own pairing: memory from malloc, given back with free.
void* operator new(std::size_t size) {
  if (test::t_allocationsBeforeFailure != test::kNever && test::t_allocationsBeforeFailure-- == 0) {
    throw std::bad_alloc();
  }
  void* memory = std::malloc(size != 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
