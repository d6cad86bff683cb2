// Compiled with RapidJSON's assertions made test failures (tests/moduleshared/RapidJsonAssertions.h): no record
// from the bus may reach one while it is purged, neither in the reader nor in the writer.
#include "corvaner/SetEnrollmentData.h"
#include "tests/moduleshared/RapidJsonAssertions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PurgeAssertionTest, NoRecordReachesOne) {
  const wchar_t* const records[] = {
      LR"({"a":"\udc00","b":""})", LR"({"\udc00":"x","b":""})", LR"({"a":"\ud800\udc00\udc00","b":""})",
      L"{\"a\":\"\xD800\\udc00\",\"b\":\"\"}", LR"({"a":"\ud800","b":""})",
      LR"({"a":"","b":[1e400,{"c":"","d":[]}],"e":{},"f":"","g":-0,"h":"x"})", LR"({"a":"","b":""})",
      LR"({"a":01,"b":""})", LR"({"a":1e5e,"b":""})", LR"(["a:b",""])", LR"("a:b")", LR"({"a":""} {"b":""})",
      LR"({"a":"",})", LR"({"a":"","b")", L"{\"a\":\"\",\"b\":\"\\u0000\"}",
  };
  for (const wchar_t* received : records) {
    SCOPED_TRACE(received);
    std::wstring record = received;
    Corvane::SetEnrollmentData::purgeEmptyValuesFromJson(record);
  }
}

}  // namespace
