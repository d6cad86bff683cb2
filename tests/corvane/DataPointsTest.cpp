/*
 * Tests the data-key list builder and the semicolon joiner directly, without running a command.
 * The builder is expected to replace whatever the vector held with 23 keys in a fixed order and to
 * log one information record. The joiner puts a semicolon only between neighbours, never at either
 * end.
 */
#include "corvane/DataPoints.h"

#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Corvane::DataPoints;

TEST(DataPointsTest, TheRequestedKeysAreTheFirst23InRecordOrder) {
  test::TestLog().Clear();
  std::vector<std::wstring> keys = {L"stale"};
  // The vector starts with a stale entry to show that the builder replaces its contents rather
  // than appending.
  DataPoints::createDataKeysList(keys);
  const std::vector<std::wstring> expected = {
      L"accnt_id",        L"lang_id",          L"aff_id",      L"client_id",       L"app_id",
      L"product_key",     L"pkg_id",           L"flex_pkg_id", L"is_trial",        L"expiry_date",
      L"ext_expiry_date", L"eula_accept_date", L"segment_id",  L"segment_type_id", L"segment_type_config_id",
      L"hardware_id",     L"software_id",      L"os_type",     L"os_ver",          L"sku",
      L"is_ipt",          L"installed_date",   L"cohort_id"};
  EXPECT_EQ(keys, expected);  // "cohort_name" is known but never requested

  const std::vector<test::LoggedRecord> records = test::TestLog().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1u);
  EXPECT_EQ(records[0].sourceFile, L"DataPoints");
  EXPECT_EQ(records[0].function, L"Corvane::DataPoints::createDataKeysList");
  EXPECT_EQ(records[0].line, 14u);
  EXPECT_EQ(records[0].message, L"Creating all data keys.");
}

struct Join {
  std::vector<std::wstring> keys;
  std::wstring joined;
};

class JoinDataKeysTest : public ::testing::TestWithParam<Join> {};

TEST_P(JoinDataKeysTest, SeparatesWithoutLeadingOrTrailingSemicolon) {
  EXPECT_EQ(Corvane::joinDataKeys(GetParam().keys), GetParam().joined);
}

// An empty list joins to an empty string, and an empty key still gets its separator: {"",
// "lang_id"} gives ";lang_id".
INSTANTIATE_TEST_SUITE_P(Lists, JoinDataKeysTest,
                         ::testing::Values(Join{{}, L""}, Join{{L"accnt_id"}, L"accnt_id"},
                                           Join{{L"accnt_id", L"lang_id", L"aff_id"}, L"accnt_id;lang_id;aff_id"},
                                           Join{{L"", L"lang_id"}, L";lang_id"}));

TEST(DataPointsTest, TheFullListJoinsInto23Keys) {
  std::vector<std::wstring> keys;
  DataPoints::createDataKeysList(keys);
  const std::wstring joined = Corvane::joinDataKeys(keys);
  // "accnt_id;lang_id;" is 17 characters and "installed_date;cohort_id" is 24, so both ends are
  // checked by those lengths.
  EXPECT_EQ(joined.substr(0, 17), L"accnt_id;lang_id;");
  EXPECT_EQ(joined.substr(joined.size() - 24), L"installed_date;cohort_id");
  // 23 keys joined give 22 separators.
  EXPECT_EQ(std::count(joined.begin(), joined.end(), L';'), 22);
}

}  // namespace
