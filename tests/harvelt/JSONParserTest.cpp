/*
 * Tests JSONParser's two static helpers against a JsonDocument. InitJsonDocument accepts wide text
 * only when it parses as a single JSON object, and findDocumentField looks up a top-level member
 * by name. Each case checks the return value and the exact log records, which name the function
 * and the reason for refusing.
 */
#include "harvelt/JSONParser.h"
#include "tests/moduleshared/ExpectRecords.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Corvane::JsonDocument;
using Corvane::JSONParser;
using Corvane::JsonValue;

class JSONParserTest : public test::RecordingTest {};

constexpr wchar_t kInitFunction[] = L"Corvane::JSONParser::InitJsonDocument";

TEST_F(JSONParserTest, InitAcceptsOnlyAnObjectAndSaysWhyItRefuses) {
  const test::LoggedRecord unparsable = {4, L"JSONParser", kInitFunction, 13, L"Unable to parse JSON message"};
  const test::LoggedRecord notAnObject = {
      4, L"JSONParser", kInitFunction, 18,
      L"JSON Message improperly formatted: Unable to Parse JSON String to document."};
  struct Case {
    std::wstring json;
    bool accepted;
    std::vector<test::LoggedRecord> records;
  };
  // Surrounding whitespace is accepted. Arrays and strings parse but are refused as not objects.
  // Truncated text, empty text, a second trailing value and single-quoted keys all fail to parse.
  const Case cases[] = {
      {L" {\"a\":1} \n", true, {}},
      {L"{}", true, {}},
      {L"[1,2]", false, {notAnObject}},
      {L"\"text\"", false, {notAnObject}},
      {L"{", false, {unparsable}},
      {L"", false, {unparsable}},
      {L"{} {}", false, {unparsable}},
      {L"{'a':1}", false, {unparsable}},
      // The text ends at its first NUL.
      {std::wstring(L"{}\0junk", 7), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The log is cleared per case so each case's records are checked on their own.
    test::TestLog().Clear();
    JsonDocument document;
    EXPECT_EQ(JSONParser::InitJsonDocument(document, c.json), c.accepted);
    test::ExpectRecords(c.records);
  }
}

TEST_F(JSONParserTest, FindMovesAMemberValueOutAndNamesAMissingOne) {
  JsonDocument document;
  ASSERT_TRUE(JSONParser::InitJsonDocument(document, LR"({"old":"text","n":5})"));

  JsonValue value;
  // A found value is moved into the out parameter. The member itself is kept with a Null value, so
  // the member count stays at 2.
  ASSERT_TRUE(JSONParser::findDocumentField(document, L"old", value));
  ASSERT_TRUE(value.IsString());
  EXPECT_EQ(std::wstring(value.GetString()), L"text");
  EXPECT_TRUE(document[L"old"].IsNull()) << "the member stays, its value moved out";
  EXPECT_EQ(document.MemberCount(), 2u);
  test::ExpectRecords({});

  // Uses the value filled by the earlier lookup to show a failed lookup leaves it alone. The
  // failure logs a record quoting the missing name.
  EXPECT_FALSE(JSONParser::findDocumentField(document, L"new", value));
  EXPECT_EQ(std::wstring(value.GetString()), L"text") << "a failed lookup leaves the out value alone";
  test::ExpectRecords({{4, L"JSONParser", L"Corvane::JSONParser::findDocumentField", 29,
                        L"JSON Message improperly formatted: No \"new\" field detected. "}});
}

}  // namespace
