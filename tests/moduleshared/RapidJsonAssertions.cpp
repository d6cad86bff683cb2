/*
 * Turns a failed RapidJSON assertion into a nonfatal failure at the assertion's source line.
 */
#include "tests/moduleshared/RapidJsonAssertions.h"

#include <gtest/gtest.h>

namespace test {

void FailOnRapidJsonAssertion(const char* condition, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << "RapidJSON assertion failed: " << condition;
}

}  // namespace test
