/*
 * Tests how HarveltImpl reads a cohort: parseCohortData straight from JSON text, and getCohortData
 * end to end through a fake cache object served to this program. The text holds an "old" or "new"
 * member whose string value is itself JSON with "id" and "name". Each case checks the returned
 * flag, that id and name keep their sentinel values on failure, and the exact log records
 * produced. Text nested deeply enough to threaten the stack is parsed in a child process. The
 * fetch tests also check the request sent to the cache object, that every object is released and
 * that every task-memory string is freed.
 */
#include "harvelt/HarveltImpl.h"
#include "tests/harness/ChildTest.h"
#include "tests/harvelt/OpenHarvelt.h"
#include "tests/moduleshared/DeepJson.h"
#include "tests/moduleshared/ExpectRecords.h"
#include "tests/moduleshared/FakePlatformServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kFetch[] = L"Corvane::HarveltImpl::getCohortData";
constexpr wchar_t kParse[] = L"Corvane::HarveltImpl::parseCohortData";

// The record the JSON parser logs for each field it looks for and does not find.
test::LoggedRecord MissingField(const std::wstring& name) {
  return {4, L"JSONParser", L"Corvane::JSONParser::findDocumentField", 29,
          L"JSON Message improperly formatted: No \"" + name + L"\" field detected. "};
}

// Logged when the member chosen exists but is not a non-empty string.
const test::LoggedRecord kUnusable = {4, L"GetCohortData", kParse, 59,
                                      L"Cohort data is not properly formatted: it is not a string or string is empty, "
                                      L"nothing to parse, returning."};
const test::LoggedRecord kNoPair = {4, L"GetCohortData", kParse, 66, L"Failed to parse out cohort data."};
// Logged at level 1 for inner text that parses to an empty object, just before kNoPair.
const test::LoggedRecord kEmptyJson = {1, L"JsonUtilities", L"Corvane::JsonUtilities::ParsePlaneJsonToMap", 16,
                                       L"Empty json, returning."};
const test::LoggedRecord kUnparsable = {4, L"JSONParser", L"Corvane::JSONParser::InitJsonDocument", 13,
                                        L"Unable to parse JSON message"};
const test::LoggedRecord kNotAnObject = {
    4, L"JSONParser", L"Corvane::JSONParser::InitJsonDocument", 18,
    L"JSON Message improperly formatted: Unable to Parse JSON String to document."};
// Logged by the fetch when the parse it hands the data to fails.
const test::LoggedRecord kParseFailed = {4, L"GetCohortData", kFetch, 36,
                                         L"Failed to parse svc data responce for cohort."};

class CohortTest : public test::RecordingTest {};

TEST_F(CohortTest, ParseReadsTheInnerObjectOfOldOrElseNew) {
  struct Case {
    std::wstring text;
    std::optional<std::pair<std::wstring, std::wstring>> cohort;  // none: refused
    std::vector<test::LoggedRecord> records;
  };
  // For example the third case has no "old", so the parser logs the missing field, falls back to
  // "new" and reads 8 and Beta.
  const Case cases[] = {
      {LR"({"old":"{\"id\":\"7\",\"name\":\"Alpha\"}"})", {{L"7", L"Alpha"}}, {}},
      {LR"({"new":"{\"id\":\"8\"}","old":"{\"id\":\"7\",\"name\":\"Alpha\"}"})", {{L"7", L"Alpha"}}, {}},
      {LR"({"new":"{\"id\":\"8\",\"name\":\"Beta\"}"})", {{L"8", L"Beta"}}, {MissingField(L"old")}},
      // Numbers and strings of the inner text arrive as their characters; a missing name empties the output.
      {LR"({"old":"{\"id\":9, \"other\":\"x\"}"})", {{L"9", L""}}, {}},
      {LR"({"other":"x"})", std::nullopt, {MissingField(L"old"), MissingField(L"new")}},
      // "old" decides even when unusable.
      {LR"({"old":5,"new":"{\"id\":\"8\"}"})", std::nullopt, {kUnusable}},
      {LR"({"old":"","new":"{\"id\":\"8\"}"})", std::nullopt, {kUnusable}},
      {LR"({"old":"{}"})", std::nullopt, {kEmptyJson, kNoPair}},
      {L"not json", std::nullopt, {kUnparsable}},
      // An escaped low surrogate without its high one is refused like any text that is not JSON.
      {LR"({"old":"\udc00"})", std::nullopt, {kUnparsable}},
      {LR"({"old":"{\"id\":\"7\"}","x":"\ud800\ud800\udc00"})", std::nullopt, {kUnparsable}},
      {LR"({"old":"{\"id\":\"7\"}","x":"\ud800\udc00"})", {{L"7", L""}}, {}},
      {LR"(["old"])", std::nullopt, {kNotAnObject}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::TestLog().Clear();
    // Sentinels that a failing parse must leave as they are.
    std::wstring id = L"untouched id";
    std::wstring name = L"untouched name";
    EXPECT_EQ(Corvane::HarveltImpl::parseCohortData(c.text, id, name), c.cohort.has_value());
    if (c.cohort) {
      EXPECT_EQ(id, c.cohort->first);
      EXPECT_EQ(name, c.cohort->second);
    } else {
      EXPECT_EQ(id, L"untouched id");
      EXPECT_EQ(name, L"untouched name");
    }
    test::ExpectRecords(c.records);
  }
}

// Run only as a child of the test below: a stack overflow ends the child, not this test program.
TEST_F(CohortTest, DISABLED_ParsesDeepTextInTheChild) {
  const std::wstring deep = test::NestedArrays(test::kDeepNesting);
  struct Case {
    std::wstring text;
    bool read;
    std::vector<test::LoggedRecord> records;
  };
  // A deep value in an unrelated member is skipped and the cohort still read; a deep "old" is
  // unusable; deep text at the top is not an object; brackets never closed are unparsable.
  const Case cases[] = {
      {LR"({"old":"{\"id\":\"7\"}","other":)" + deep + L"}", true, {}},
      {LR"({"old":)" + deep + L"}", false, {kUnusable}},
      {deep, false, {kNotAnObject}},
      {L"{\"old\":" + std::wstring(test::kDeepNesting, L'['), false, {kUnparsable}},
  };
  for (const Case& c : cases) {
    test::TestLog().Clear();
    std::wstring id = L"untouched id";
    std::wstring name = L"untouched name";
    EXPECT_EQ(Corvane::HarveltImpl::parseCohortData(c.text, id, name), c.read);
    EXPECT_EQ(id, c.read ? L"7" : L"untouched id");
    test::ExpectRecords(c.records);
  }
}

TEST_F(CohortTest, DeepTextIsParsedWithoutExhaustingTheStack) {
  EXPECT_TRUE(test::PassesInChildProcess(L"CohortTest.DISABLED_ParsesDeepTextInTheChild"));
}

class FetchCohortTest : public CohortTest {
 protected:
  // Members are destroyed in reverse order, so the module goes before the script and COM is
  // uninitialised last.
  test::ComApartment apartment;
  test::CacheObjectScript script;
  test::OpenHarvelt module;
  std::wstring id = L"untouched id";
  std::wstring name = L"untouched name";
};

// Logged at level 1 with the raw text before any parse is tried.
test::LoggedRecord Returned(const std::wstring& text) {
  return {1, L"GetCohortData", kFetch, 32, L"svc data returned from Get Data: " + text + L", we will try to parse it"};
}

TEST_F(FetchCohortTest, ReadsTheCohortObjectOfTheApplication) {
  const std::wstring data = LR"({"old":"{\"id\":\"7\",\"name\":\"Alpha\"}"})";
  script.data = data;
  test::RegisteredCacheObject registered(script);
  module.Data()[L"app_id"] = L"the-app";
  EXPECT_TRUE(module.getCohortData(id, name));
  EXPECT_EQ(id, L"7");
  EXPECT_EQ(name, L"Alpha");
  ASSERT_EQ(script.requests.size(), 1u);
  EXPECT_EQ(script.requests[0].applicationId, L"the-app");
  // One request per fetch, naming the application from the module data and the fixed cohort object
  // name.
  EXPECT_EQ(script.requests[0].objectName, L"Yssel_Cohort_V1");
  EXPECT_EQ(script.liveObjects, 0);
  test::ExpectRecords({Returned(data)});
}

TEST_F(FetchCohortTest, FailuresLeaveTheCohortAsItWas) {
  struct Case {
    HRESULT result;
    std::optional<std::wstring> data;
    std::vector<test::LoggedRecord> records;
  };
  // A failing GetData result is logged in hex and nothing is parsed even though data is scripted;
  // null data is logged as empty text and then fails to parse.
  const Case cases[] = {
      {E_FAIL, LR"({"old":"{\"id\":\"7\"}"})",
       {{4, L"GetCohortData", kFetch, 40, L"GetAppInfo failed with result 0x80004005"}}},
      {S_OK, std::nullopt, {Returned(L""), kUnparsable, kParseFailed}},
      {S_OK, LR"({"old":"{}"})", {Returned(LR"({"old":"{}"})"), kEmptyJson, kNoPair, kParseFailed}},
  };
  // Registered once; each case rewrites the script before its call.
  test::RegisteredCacheObject registered(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.value_or(L"(null)"));
    test::TestLog().Clear();
    script.getDataResult = c.result;
    script.data = c.data;
    {
      // The spy is scoped around the single call, so outstanding() counts only strings that call
      // left unfreed.
      test::TaskMemorySpy spy;
      EXPECT_FALSE(module.getCohortData(id, name));
      EXPECT_EQ(spy.outstanding(), 0) << "every string is freed";
    }
    EXPECT_EQ(id, L"untouched id");
    EXPECT_EQ(name, L"untouched name");
    EXPECT_EQ(script.liveObjects, 0);
    test::ExpectRecords(c.records);
  }
}

TEST_F(FetchCohortTest, CacheObjectThatCannotBeCreatedIsReported) {
  // No cache object is registered here, so creating it fails and the failure code is logged.
  EXPECT_FALSE(module.getCohortData(id, name));
  EXPECT_EQ(id, L"untouched id");
  test::ExpectRecords({{4, L"GetCohortData", kFetch, 22,
                        L"Failed to initialize YsselGenericCacheObjectAPI, error code: 0x80040154"}});
}

}  // namespace
