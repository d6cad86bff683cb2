/*
 * Checks the string helpers, the flat parser and the writer of JsonUtilities against tables of
 * worked cases, each failure tagged with its input. The parser tests run under
 * test::RecordingTest, so ExpectRecords can compare the log records written during a test. The
 * writer tests build documents with setJsonStringMember, Parse or AddMember and compare the
 * compact text that stringifyJson returns.
 */
#include "moduleshared/JsonUtilities.h"
#include "tests/moduleshared/ExpectRecords.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using Corvane::JsonDocument;
using Corvane::JsonUtilities;
using Corvane::PlaneJsonMap;

// The one record ParsePlaneJsonToMap logs when it refuses a text; the refusal test expects exactly
// this record for every refused input.
const test::LoggedRecord kEmptyJsonRecord = {1, L"JsonUtilities", L"Corvane::JsonUtilities::ParsePlaneJsonToMap", 16,
                                             L"Empty json, returning."};

TEST(JsonUtilitiesTest, SplitStringKeepsTheNonEmptyPiecesInOrderUntrimmed) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> pieces;
  };
  // Empty pieces before, between and after separators are dropped, repeated pieces are kept, and
  // blanks stay part of a piece.
  const Case cases[] = {
      {L";a;;b;", {L"a", L"b"}},
      {L"", {}},
      {L";;;", {}},
      {L"abc", {L"abc"}},
      {L"os_type;;app_id;", {L"os_type", L"app_id"}},
      {L"a;a", {L"a", L"a"}},
      {L" a ; b ", {L" a ", L" b "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonUtilities::splitString(c.text, L';'), c.pieces) << c.text;
  }
}

TEST(JsonUtilitiesTest, StringHelpersRemoveQuotesAndExactlyTheSixBlanks) {
  // stripQuotes removes every double quote wherever it stands, not only a surrounding pair: "a"b"
  // leaves ab.
  std::wstring quoted = L"\"a\"b\"";
  JsonUtilities::stripQuotes(quoted);
  EXPECT_EQ(quoted, L"ab");

  struct Case {
    std::wstring text;
    std::wstring leadingTrimmed;
    std::wstring trailingTrimmed;
  };
  // Only space, tab, newline, vertical tab, form feed and carriage return count as blanks; a text
  // made only of them trims to empty from either end.
  const Case cases[] = {
      {L" \t\n\v\f\rx y \t\n\v\f\r", L"x y \t\n\v\f\r", L" \t\n\v\f\rx y"},
      {L"", L"", L""},
      {L" \t ", L"", L""},
      // No-break, typographic and ideographic spaces belong to the value, whatever the locale says.
      {L"\u00A0x\u2000", L"\u00A0x\u2000", L"\u00A0x\u2000"},
      {L" \u3000x\u3000 ", L"\u3000x\u3000 ", L" \u3000x\u3000"},
  };
  for (const Case& c : cases) {
    // Each direction starts from its own copy of the input, so one trim never changes what the
    // other sees.
    std::wstring leading = c.text;
    JsonUtilities::trimLeading(leading);
    EXPECT_EQ(leading, c.leadingTrimmed) << c.text;
    std::wstring trailing = c.text;
    JsonUtilities::trimTrailing(trailing);
    EXPECT_EQ(trailing, c.trailingTrimmed) << c.text;
  }
}

class ParsePlaneJsonToMapTest : public test::RecordingTest {};

TEST_F(ParsePlaneJsonToMapTest, ReadsEachPieceAsItsTextWithoutUnescaping) {
  struct Case {
    std::wstring json;
    PlaneJsonMap members;
  };
  // Duplicate names keep the last value, and non-string values come back as their literal text. An
  // escaped quote is not unescaped: in x\"y the quote is stripped and the backslash stays, giving
  // x\y.
  const Case cases[] = {
      {LR"({"a":"1","b":""})", {{L"a", L"1"}, {L"b", L""}}},
      // A colon cuts the value, blanks inside and outside the quotes go.
      {LR"({"t":"12:30"})", {{L"t", L"12"}}},
      {LR"({ "a" : " x " ,  " b ":"y"	})", {{L"a", L"x"}, {L"b", L"y"}}},
      {LR"({"a":"1","a":"2"})", {{L"a", L"2"}}},
      {LR"({"v":"x\"y"})", {{L"v", L"x\\y"}}},
      {LR"({"n":5,"f":true,"z":null})", {{L"n", L"5"}, {L"f", L"true"}, {L"z", L"null"}}},
      // Pieces without a value part are skipped and the others kept: the tail of a value cut at its comma, a name
      // with nothing after its colon, a lone word.
      {LR"({"a":"x,y","b":"2"})", {{L"a", L"x"}, {L"b", L"2"}}},
      {LR"({"a":,"b":"2","c"})", {{L"b", L"2"}}},
      {LR"({abc})", {}},
      // The first and the last character are dropped, whatever they are.
      {LR"(["k":"v"])", {{L"k", L"v"}}},
  };
  for (const Case& c : cases) {
    PlaneJsonMap map;
    // True for every case here, even {abc}, whose only piece is skipped and which yields an empty
    // map.
    EXPECT_TRUE(JsonUtilities::ParsePlaneJsonToMap(c.json, map)) << c.json;
    EXPECT_EQ(map, c.members) << c.json;
  }
  // No input in the table writes a log record, not even one that gives an empty map.
  test::ExpectRecords({});
}

TEST_F(ParsePlaneJsonToMapTest, TextWithoutAPieceIsRefusedAndLeavesTheMapAlone) {
  // Once the first and last characters go, none of these leaves a non-empty piece: {}, { and x
  // leave nothing, and {,,} leaves only commas.
  for (const std::wstring json : {L"{}", L"", L"{", L"{,,}", L"x"}) {
    SCOPED_TRACE(json);
    // Clearing the log each round lets ExpectRecords see only this input's record.
    test::TestLog().Clear();
    // A map that already has content shows that a refusal neither clears it nor changes it.
    PlaneJsonMap map = {{L"kept", L"1"}};
    EXPECT_FALSE(JsonUtilities::ParsePlaneJsonToMap(json, map));
    EXPECT_EQ(map, (PlaneJsonMap{{L"kept", L"1"}}));
    test::ExpectRecords({kEmptyJsonRecord});
  }
}

TEST_F(ParsePlaneJsonToMapTest, AddsToTheMapWithoutClearingIt) {
  // Entries for other names survive and a parsed name overwrites its old value, so several texts
  // can be merged into one map.
  PlaneJsonMap map = {{L"kept", L"1"}, {L"a", L"old"}};
  EXPECT_TRUE(JsonUtilities::ParsePlaneJsonToMap(LR"({"a":"new"})", map));
  EXPECT_EQ(map, (PlaneJsonMap{{L"kept", L"1"}, {L"a", L"new"}}));
}

// The compact form of a value the writer takes whole.
std::wstring Stringified(const Corvane::JsonValue& value) {
  std::wstring text;
  // A refusal fails the calling test here; the returned text then stays empty, since a refused
  // write leaves its output alone.
  EXPECT_TRUE(JsonUtilities::stringifyJson(value, text));
  return text;
}

std::wstring StringifiedMember(const std::wstring& value) {
  // A fresh object holding the single member k, so the written text is always {"k":...} and only
  // the value's escaping varies.
  JsonDocument document;
  document.SetObject();
  JsonUtilities::setJsonStringMember(document, L"k", value);
  return Stringified(document);
}

TEST(JsonUtilitiesTest, StringifyEscapesOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::wstring value;
    std::wstring written;
  };
  const Case cases[] = {
      {L"a\"b\\c\n", LR"({"k":"a\"b\\c\n"})"},
      {L"\b\t\f\r", LR"({"k":"\b\t\f\r"})"},
      {L"\x01", LR"({"k":"\u0001"})"},
      {L"\x0B\x1F", LR"({"k":"\u000B\u001F"})"},
      {L"/ \x7F", L"{\"k\":\"/ \x7F\"}"},
      {L"\u00E9\u20AC\U0001F600", L"{\"k\":\"\u00E9\u20AC\U0001F600\"}"},
      // A lone surrogate passes as the code unit it is.
      {std::wstring(1, L'\xD800'), L"{\"k\":\"" + std::wstring(1, L'\xD800') + L"\"}"},
      {L"", LR"({"k":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringifiedMember(c.value), c.written);
  }
}

TEST(JsonUtilitiesTest, StringifyWritesNoBlankBetweenTokens) {
  JsonDocument document;
  // Blanks surround every token of the input and none appear in the output; 2.5 comes back in the
  // same form.
  document.Parse(LR"( { "a" : [ 1 , 2.5 , true , null ] , "b" : { } , "c" : "x y" } )");
  ASSERT_FALSE(document.HasParseError());
  EXPECT_EQ(Stringified(document), LR"({"a":[1,2.5,true,null],"b":{},"c":"x y"})");

  // SetObject on the parsed document drops all its members, leaving an empty object.
  document.SetObject();
  EXPECT_EQ(Stringified(document), L"{}");
}

TEST(JsonUtilitiesTest, ValueTheWriterRefusesGivesNoText) {
  // Infinities and NaN have no JSON form.
  for (const double refused : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(refused);
    JsonDocument document;
    document.SetObject();
    // The refused number follows a string member and an array element, so the writer has produced
    // text before it fails; the check on text shows that none of it is handed back.
    JsonUtilities::setJsonStringMember(document, L"a", L"x");
    Corvane::JsonValue list(rapidjson::kArrayType);
    list.PushBack(1, document.GetAllocator()).PushBack(refused, document.GetAllocator());
    document.AddMember(L"k", list, document.GetAllocator());
    std::wstring text = L"untouched";
    EXPECT_FALSE(JsonUtilities::stringifyJson(document, text));
    EXPECT_EQ(text, L"untouched");
  }
}

TEST(JsonUtilitiesTest, SetMemberAppendsAndMovesTheLastMemberIntoAReplacedOnesPlace) {
  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    std::wstring written;
  };
  // Traced: after a, b, c, setting a to 4 writes c, b, a; the last member c moves into a's slot, b
  // stays, and the new a is appended. Replacing the last member, as c is in the fourth case, keeps
  // the order.
  const Case cases[] = {
      {{{L"x", L"1"}, {L"y", L"2"}, {L"x", L"3"}}, LR"({"y":"2","x":"3"})"},
      {{{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}, {L"b", L"4"}}, LR"({"a":"1","c":"3","b":"4"})"},
      {{{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}, {L"a", L"4"}}, LR"({"c":"3","b":"2","a":"4"})"},
      {{{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}, {L"c", L"4"}}, LR"({"a":"1","b":"2","c":"4"})"},
      // Names and values end at their first NUL; a name that differs only after it is the same member.
      {{{std::wstring(L"k\0x", 3), std::wstring(L"v\0w", 3)}, {std::wstring(L"k\0y", 3), L"z"}}, LR"({"k":"z"})"},
  };
  for (const Case& c : cases) {
    JsonDocument document;
    document.SetObject();
    for (const auto& setting : c.settings) {
      // Temporaries: the document keeps its own copies.
      JsonUtilities::setJsonStringMember(document, std::wstring(setting.first), std::wstring(setting.second));
    }
    EXPECT_EQ(Stringified(document), c.written);
  }
}

}  // namespace
