#pragma once

#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <vector>

namespace test {

// The records the test program wrote since its log was last cleared: exactly these, in this order.
inline void ExpectRecords(const std::vector<LoggedRecord>& expected) {
  const std::vector<LoggedRecord> actual = TestLog().Records();
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    EXPECT_EQ(actual[i].level, expected[i].level);
    EXPECT_EQ(actual[i].sourceFile, expected[i].sourceFile);
    EXPECT_EQ(actual[i].function, expected[i].function);
    EXPECT_EQ(actual[i].line, expected[i].line);
    EXPECT_EQ(actual[i].message, expected[i].message);
  }
}

// Starts each test with an empty log.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { TestLog().Clear(); }
};

}  // namespace test
