/*
 * Tests the two entry points of SetEnrollmentData. purgeEmptyValuesFromJson rewrites a JSON object
 * record in place, dropping each top-level member whose value is an empty string. Execute purges a
 * record and hands it to a platform client created through COM. The purge tests compare both the
 * rewritten text and the exact sequence of records the test log captured, clearing the log first
 * so that only the call under test is checked. The Execute tests register a scripted client, then
 * check its single enrollment call, the arguments, the returned HRESULT, released objects and
 * freed strings. Deeply nested input is parsed in a child process.
 */
#include "corvaner/SetEnrollmentData.h"
#include "tests/harness/ChildTest.h"
#include "tests/harness/Watchdog.h"
#include "tests/moduleshared/DeepJson.h"
#include "tests/moduleshared/ExpectRecords.h"
#include "tests/moduleshared/FakePlatformServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Corvane::SetEnrollmentData;

// Execute must pass this application id with every enrollment; it is compared only as text.
constexpr wchar_t kApplicationId[] = L"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80";
// ExpectRecords compares every field of a record exactly, so these function names must match what
// the logger stores as each record's source.
constexpr wchar_t kPurge[] = L"Corvane::SetEnrollmentData::purgeEmptyValuesFromJson";
constexpr wchar_t kExecute[] = L"Corvane::SetEnrollmentData::Execute";

// The purge function's records differ only in level, line and message, so the component and
// function fields are fixed here.
test::LoggedRecord PurgeRecord(std::uint32_t level, std::uint32_t line, const std::wstring& message) {
  return {level, L"SetEnrollmentData", kPurge, line, message};
}

const test::LoggedRecord kPurgeStart = PurgeRecord(1, 36, L"Purge empty value string from json.");
const test::LoggedRecord kUnchanged =
    PurgeRecord(1, 60, L"There is no emty values in json, do not change original json.");
// The text is matched as the code logs it; this record follows kEmptyJson whenever the flat map
// parser yields nothing usable.
const test::LoggedRecord kSplitterFound = PurgeRecord(1, 41, L"failed in ParsePlaneJsonToMap, retruning.");
// This record is logged at level 2, unlike the others, when the reader rejects the record as a
// JSON object.
const test::LoggedRecord kNotAnObject = PurgeRecord(2, 45, L"Json data is not a JSON object, sending it as received.");
// This record comes from JsonUtilities rather than SetEnrollmentData, so it carries that component
// and function.
const test::LoggedRecord kEmptyJson = {1, L"JsonUtilities", L"Corvane::JsonUtilities::ParsePlaneJsonToMap", 16,
                                       L"Empty json, returning."};

// One record is logged per removed key, in received order, before the single Purged record.
test::LoggedRecord Dropped(const std::wstring& name) {
  return PurgeRecord(1, 53, L"Purge pair for empty value, corresponded key is: " + name);
}

// This record is logged once, with the final text, only when the rebuilt text differs from the
// received text.
test::LoggedRecord Purged(const std::wstring& text) { return PurgeRecord(1, 65, L"Json Data after purge: " + text); }

class PurgeTest : public test::RecordingTest {};

TEST_F(PurgeTest, DropsEmptyValuesAndKeepsEveryOtherMemberAsReceived) {
  struct Case {
    std::wstring received;
    std::wstring sent;
    std::vector<test::LoggedRecord> records;
  };
  // Example: {"a":"x","b":""} becomes {"a":"x"}, logged as start, Dropped(b), Purged. A record
  // with no empty value logs kUnchanged instead and keeps its text.
  const Case cases[] = {
      {LR"({"a":"x","b":"y"})", LR"({"a":"x","b":"y"})", {kPurgeStart, kUnchanged}},
      {LR"({"a":"x","b":""})", LR"({"a":"x"})", {kPurgeStart, Dropped(L"b"), Purged(LR"({"a":"x"})")}},
      {LR"({"a":"","b":""})", L"{}", {kPurgeStart, Dropped(L"a"), Dropped(L"b"), Purged(L"{}")}},
      // Values the flat splitter would cut or mangle pass whole, in the received order.
      {LR"({"t":"12:30","e":"","c":"a,b","p":"C:\\dir","q":"say \"hi\"","z":"1"})",
       LR"({"t":"12:30","c":"a,b","p":"C:\\dir","q":"say \"hi\"","z":"1"})",
       {kPurgeStart, Dropped(L"e"), Purged(LR"({"t":"12:30","c":"a,b","p":"C:\\dir","q":"say \"hi\"","z":"1"})")}},
      {LR"({"accnt_id":"","lang_id":"en","client_id":"","os_type":"windows"})",
       LR"({"lang_id":"en","os_type":"windows"})",
       {kPurgeStart, Dropped(L"accnt_id"), Dropped(L"client_id"), Purged(LR"({"lang_id":"en","os_type":"windows"})")}},
      // Values that are not strings are kept as they are; only top-level empty strings go.
      {LR"({"n":5,"o":{"k":""},"e":""})", LR"({"n":5,"o":{"k":""}})",
       {kPurgeStart, Dropped(L"e"), Purged(LR"({"n":5,"o":{"k":""}})")}},
      // Blanks between tokens make a different text, which is sent.
      {LR"({ "a" : "x" })", LR"({"a":"x"})", {kPurgeStart, Purged(LR"({"a":"x"})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    // Clearing the log before each case lets ExpectRecords see only this call's records.
    test::TestLog().Clear();
    std::wstring record = c.received;
    SetEnrollmentData::purgeEmptyValuesFromJson(record);
    EXPECT_EQ(record, c.sent);
    test::ExpectRecords(c.records);
  }
}

// The numbers 2e308 and 1e400 lie outside double range, and a 23-digit integer, -0 and 1.50 lose
// their spelling if converted. Numbers must therefore be copied as text, not reparsed.
TEST_F(PurgeTest, NumbersKeepTheirTextAsReceived) {
  struct Case {
    std::wstring received;
    std::wstring sent;
  };
  const Case cases[] = {
      {LR"({"a":"","c":2e308,"d":"x","n":1e2,"big":12345678901234567890123,"z":-0,"f":1.50})",
       LR"({"c":2e308,"d":"x","n":1e2,"big":12345678901234567890123,"z":-0,"f":1.50})"},
      {LR"({"a":1e400,"b":"","c":105999999999192e300,"d":-1.5E-7,"e":[1E+2,-0.0e-0,0]})",
       LR"({"a":1e400,"c":105999999999192e300,"d":-1.5E-7,"e":[1E+2,-0.0e-0,0]})"},
      {L"{\"b\":\"\",\"i\":1" + std::wstring(400, L'0') + L"}", L"{\"i\":1" + std::wstring(400, L'0') + L"}"},
      // Blanks between tokens still go.
      {L"{ \"n\" : -2e-400 , \"e\" : \"\" }", LR"({"n":-2e-400})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    std::wstring record = c.received;
    SetEnrollmentData::purgeEmptyValuesFromJson(record);
    EXPECT_EQ(record, c.sent);
  }

  // A record with nothing to drop goes out as it came.
  test::TestLog().Clear();
  std::wstring record = LR"({"c":2e308,"big":12345678901234567890123})";
  SetEnrollmentData::purgeEmptyValuesFromJson(record);
  EXPECT_EQ(record, LR"({"c":2e308,"big":12345678901234567890123})");
  test::ExpectRecords({kPurgeStart, kUnchanged});
}

// When the text cannot be parsed, it stays byte for byte as received. "", "{}" and "{,}" take the
// flat parser's empty path, which logs kEmptyJson and kSplitterFound. Every other case fails the
// reader and logs kNotAnObject.
TEST_F(PurgeTest, RecordThatCannotBeRebuiltIsSentAsReceived) {
  struct Case {
    std::wstring received;
    std::vector<test::LoggedRecord> records;
  };
  const Case cases[] = {
      {L"", {kPurgeStart, kEmptyJson, kSplitterFound}},
      {L"{}", {kPurgeStart, kEmptyJson, kSplitterFound}},
      {L"{,}", {kPurgeStart, kEmptyJson, kSplitterFound}},
      {LR"({"a":"x","b":"",})", {kPurgeStart, kNotAnObject}},
      {LR"(["a:b",""])", {kPurgeStart, kNotAnObject}},
      {LR"({"a":""} trailing)", {kPurgeStart, kNotAnObject}},
      // Numbers that are no JSON, and an escaped low surrogate without its high one.
      {LR"({"a":01,"b":""})", {kPurgeStart, kNotAnObject}},
      {LR"({"a":1.,"b":""})", {kPurgeStart, kNotAnObject}},
      {LR"({"a":-,"b":""})", {kPurgeStart, kNotAnObject}},
      {LR"({"a":1e5e,"b":""})", {kPurgeStart, kNotAnObject}},
      {LR"({"a":.5,"b":""})", {kPurgeStart, kNotAnObject}},
      {LR"({"a":Infinity,"b":""})", {kPurgeStart, kNotAnObject}},
      {LR"({"a":NaN,"b":""})", {kPurgeStart, kNotAnObject}},
      {LR"({"a":"\udc00","b":""})", {kPurgeStart, kNotAnObject}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    test::TestLog().Clear();
    std::wstring record = c.received;
    SetEnrollmentData::purgeEmptyValuesFromJson(record);
    EXPECT_EQ(record, c.received);
    test::ExpectRecords(c.records);
  }
}

// Run only as a child of the test below: a stack overflow ends the child, not this test program.
TEST_F(PurgeTest, DISABLED_DeepRecordInTheChild) {
  // The empty string "e" goes, while the nested object keeps its empty "x", because only top-level
  // members are examined.
  const std::wstring deep = test::NestedArrays(test::kDeepNesting, L"1e400");
  std::wstring record = LR"({"e":"","d":)" + deep + LR"(,"o":{"x":""}})";
  SetEnrollmentData::purgeEmptyValuesFromJson(record);
  EXPECT_EQ(record, LR"({"d":)" + deep + LR"(,"o":{"x":""}})");

  // Unclosed brackets nested this deep must fail parsing and leave the text as it came.
  const std::wstring unclosed = LR"({"e":"","d":)" + std::wstring(test::kDeepNesting, L'[');
  record = unclosed;
  SetEnrollmentData::purgeEmptyValuesFromJson(record);
  EXPECT_EQ(record, unclosed);
  // A deep array at the top level is not an object, so it is returned unchanged.
  record = test::NestedArrays(test::kDeepNesting);
  SetEnrollmentData::purgeEmptyValuesFromJson(record);
  EXPECT_EQ(record, test::NestedArrays(test::kDeepNesting));
}

TEST_F(PurgeTest, DeepRecordIsRelayedWithoutExhaustingTheStack) {
  // This runs the disabled test in a separate process by its full name. It passes only if that
  // child finishes and its expectations hold.
  EXPECT_TRUE(test::PassesInChildProcess(L"PurgeTest.DISABLED_DeepRecordInTheChild"));
}

// Each test gets its own COM apartment. It also gets a script that records enrollment calls, sets
// their result and counts live client objects.
class ExecuteTest : public test::RecordingTest {
 protected:
  test::ComApartment apartment;
  test::PlatformClientScript script;
};

TEST_F(ExecuteTest, SendsThePurgedRecordOnceAndReturnsTheCallsResult) {
  // S_FALSE is included to show that Execute returns the call's HRESULT unchanged, even a success
  // code other than S_OK.
  for (const HRESULT answer : {S_OK, S_FALSE, E_FAIL}) {
    SCOPED_TRACE(answer);
    test::TestLog().Clear();
    script.enrollments.clear();
    script.enrollmentResult = answer;
    // A registration made inside the loop ends with each iteration, so every pass creates a fresh
    // client.
    test::RegisteredPlatformClient registered(script);

    EXPECT_EQ(SetEnrollmentData::Execute(LR"({"a":"x","b":""})"), answer);
    ASSERT_EQ(script.enrollments.size(), 1u);
    EXPECT_EQ(script.enrollments[0].applicationId, kApplicationId);
    EXPECT_EQ(script.enrollments[0].record, LR"({"a":"x"})");
    // The flag is compared as its 16 bits, whatever its declared type.
    EXPECT_EQ(static_cast<unsigned short>(script.enrollments[0].flag), 0xFFFFu);
    // A count of zero means that every object the client handed out was released before Execute
    // returned.
    EXPECT_EQ(script.liveObjects, 0) << "the client is released";
    // Execute logs the purged text it sends only after the purge's own records.
    test::ExpectRecords({kPurgeStart, Dropped(L"b"), Purged(LR"({"a":"x"})"),
                         {1, L"SetEnrollmentData", kExecute, 18,
                          LR"(SetEnrollmentData::Execute, json data to send: {"a":"x"})"}});
  }
}

TEST_F(ExecuteTest, EveryStringMadeIsFreedWhateverTheCallDid) {
  struct Case {
    HRESULT answer;
    std::function<void()> onEnrollment;
  };
  const Case cases[] = {
      {S_OK, nullptr},
      {E_FAIL, nullptr},
      {S_OK, [] { throw std::bad_alloc(); }},
  };
  // One registration serves all cases, so enrollments accumulate. The final count equal to the
  // case count shows that the throwing case also reached the call.
  test::RegisteredPlatformClient registered(script);
  for (const Case& c : cases) {
    script.enrollmentResult = c.answer;
    script.onEnrollment = c.onEnrollment;
    // The spy counts task-memory strings allocated and not yet freed during this one Execute.
    test::TaskMemorySpy spy;
    SetEnrollmentData::Execute(LR"({"a":"x","b":""})");
    EXPECT_EQ(spy.outstanding(), 0) << std::hex << c.answer;
  }
  EXPECT_EQ(script.enrollments.size(), std::size(cases));
}

TEST_F(ExecuteTest, ClientThatCannotBeCreatedIsReportedWithoutACall) {
  // With no registered class, creation fails. The purge and send records still come first, then a
  // level 4 record with the HRESULT in hex.
  EXPECT_EQ(SetEnrollmentData::Execute(LR"({"a":"x"})"), REGDB_E_CLASSNOTREG);
  test::ExpectRecords({kPurgeStart, kUnchanged,
                       {1, L"SetEnrollmentData", kExecute, 18,
                        LR"(SetEnrollmentData::Execute, json data to send: {"a":"x"})"},
                       {4, L"SetEnrollmentData", kExecute, 25, L"SetEnrollmentData failed with result 0x80040154"}});

  test::RegisteredPlatformClient registered(script);
  // A creation failure is returned as it stands, and the enrollment call is never made.
  registered.classObject.createResult = E_ACCESSDENIED;
  EXPECT_EQ(SetEnrollmentData::Execute(LR"({"a":"x"})"), E_ACCESSDENIED);
  EXPECT_TRUE(script.enrollments.empty());
}

TEST_F(ExecuteTest, ExceptionsBecomeResults) {
  // A platform client whose enrollment call raises, standing in for a failure while the call is made.
  struct Case {
    std::function<void()> raise;
    HRESULT result;
  };
  // bad_alloc maps to E_OUTOFMEMORY and any other exception to E_UNEXPECTED, and the client must
  // still be released.
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {[] { throw std::runtime_error("other"); }, E_UNEXPECTED},
  };
  test::RegisteredPlatformClient registered(script);
  for (const Case& c : cases) {
    script.onEnrollment = c.raise;
    EXPECT_EQ(SetEnrollmentData::Execute(LR"({"a":"x"})"), c.result);
    EXPECT_EQ(script.liveObjects, 0);
  }
}

// The bus calls the relaying module on a thread of its own that never initialised COM: the call works through the
// process's multithreaded apartment, and fails on the creation's failure path when there is none.
TEST(ExecuteOnBusThreadTest, WorksThroughTheProcessMultithreadedApartmentOnly) {
  test::Watchdog watchdog;
  // This helper runs Execute on a new thread that never initialised COM and waits for it, so the
  // result is read after join.
  const auto executeOnFreshThread = [] {
    HRESULT result = S_OK;
    std::thread([&result] { result = SetEnrollmentData::Execute(LR"({"a":"x"})"); }).join();
    return result;
  };
  test::PlatformClientScript script;
  {
    // The apartment and registration live only inside this block. After it ends, the same call
    // gives CO_E_NOTINITIALIZED, and the log's last record shows that code in hex.
    test::ComApartment apartment;
    test::RegisteredPlatformClient registered(script);
    EXPECT_EQ(executeOnFreshThread(), S_OK);
    EXPECT_EQ(script.enrollments.size(), 1u);
  }
  test::TestLog().Clear();
  EXPECT_EQ(executeOnFreshThread(), CO_E_NOTINITIALIZED);
  EXPECT_EQ(test::TestLog().Records().back().message, L"SetEnrollmentData failed with result 0x800401F0");
}

}  // namespace
