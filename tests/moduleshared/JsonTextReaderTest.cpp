/*
 * Tests JsonTextScreen, which refuses text that cannot be JSON and gives the reader a copy with
 * each number replaced by 0 while keeping the numbers' own texts, and JsonTextReader, which feeds
 * a RapidJSON handler or fills a document. RecordingHandler turns each event into a token so whole
 * event streams can be compared, and can refuse at a chosen event. Very deep nesting is read in a
 * child process through PassesInChildProcess, so a stack overflow ends only the child.
 */
#include "moduleshared/JsonTextReader.h"
#include "moduleshared/JsonTextScreen.h"
#include "tests/harness/ChildTest.h"
#include "tests/moduleshared/DeepJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Corvane::JsonDocument;
using Corvane::JsonTextReader;
using Corvane::JsonTextScreen;

TEST(JsonTextScreenTest, RefusesOnlyWhatCannotBeJson) {
  const wchar_t* const passing[] = {
      L"{}", L"", L"[1,-0,0.5,1e400,-12345678901234567890123E-5,2E+308]", L"[ 0 , 1 ]\n",
      // Escaped pairs, other escapes, and escapes that are none (an escaped backslash before a u).
      LR"(["\ud800\udc00\uDBFF\uDFFF\u00e9\n\"\\"])", LR"(["\\udc00"])",
      // A high surrogate without its low one, an unterminated string or escape: the reader refuses these itself.
      LR"(["\ud800"])", LR"(["\ud800x"])", LR"(["abc)", LR"(["\)", LR"(["\u12)",
      // Numbers inside strings and names are text.
      LR"({"-":"1.5.3","01":"--1"})", L"[true,false,null]",
  };
  for (const wchar_t* text : passing) EXPECT_TRUE(JsonTextScreen::passes(text)) << text;

  // The last surrogate case pairs a raw high surrogate with an escaped low one; the screen still
  // counts that escape as a lone low surrogate.
  const wchar_t* const refused[] = {
      // An escaped low surrogate without its high one, wherever it stands.
      LR"(["\udc00"])", LR"(["a\uDFFFb"])", LR"({"\udc00":1})", LR"(["\ud800","\udc00"])",
      LR"(["\ud800\udc00\udc00"])", LR"(["\\\udc00"])", L"[\"\xD800\\udc00\"]",
      // Numbers that are no JSON.
      L"-", L"[-a]", L"[--1]", L"[01]", L"[-01]", L"[1.]", L"[1.5.3]", L"[1e]", L"[1e+]", L"[1e5e]", L"[1-2]",
      L"[1+]",
  };
  for (const wchar_t* text : refused) EXPECT_FALSE(JsonTextScreen::passes(text)) << text;
}

TEST(JsonTextScreenTest, HandsTheReaderAZeroForEachNumberAndKeepsTheNumbersTexts) {
  struct Case {
    std::wstring text;
    std::wstring readerText;
    std::vector<std::wstring> numbers;
  };
  const Case cases[] = {
      {LR"({"a":12345678901234567890123,"b":[-0,1e400,1.50],"c":"7"})", LR"({"a":0,"b":[0,0,0],"c":"7"})",
       {L"12345678901234567890123", L"-0", L"1e400", L"1.50"}},
      {L" -105999999999192e300 ", L" 0 ", {L"-105999999999192e300"}},
      {LR"({"12":"-3"})", LR"({"12":"-3"})", {}},
      // The text ends at its first NUL.
      {std::wstring(L"[1]\0[2]", 7), L"[0]", {L"1"}},
  };
  for (const Case& c : cases) {
    // Both outputs start filled, which shows passes replaces them rather than appending: after the
    // first case numbers holds exactly four texts, not five.
    std::wstring readerText = L"untouched";
    std::vector<std::wstring> numbers = {L"untouched"};
    ASSERT_TRUE(JsonTextScreen::passes(c.text, readerText, numbers)) << c.text;
    EXPECT_EQ(readerText, c.readerText);
    EXPECT_EQ(numbers, c.numbers);
  }

  std::wstring readerText = L"untouched";
  std::vector<std::wstring> numbers = {L"untouched"};
  // On refusal neither output changes, though the valid 1 came before the refused 01.
  EXPECT_FALSE(JsonTextScreen::passes(L"[1,01]", readerText, numbers));
  EXPECT_EQ(readerText, L"untouched");
  EXPECT_EQ(numbers, std::vector<std::wstring>{L"untouched"});
}

// Writes each event it is handed as one token; refuses the event numbered refuseAt (from 1).
class RecordingHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF16<>, RecordingHandler> {
 public:
  explicit RecordingHandler(std::size_t refuseAt = 0) : refuseAt_(refuseAt) {}

  // Any event without its own override here, such as Int or Double, lands in Default and shows as
  // ?; none of the expected lists contain one.
  bool Default() { return Take(L"?"); }
  bool Null() { return Take(L"null"); }
  bool Bool(bool value) { return Take(value ? L"true" : L"false"); }
  bool RawNumber(const wchar_t* text, rapidjson::SizeType length, bool) {
    return Take(L"n:" + std::wstring(text, length));
  }
  bool String(const wchar_t* text, rapidjson::SizeType length, bool) {
    return Take(L"s:" + std::wstring(text, length));
  }
  bool StartObject() { return Take(L"{"); }
  bool Key(const wchar_t* text, rapidjson::SizeType length, bool) { return Take(L"k:" + std::wstring(text, length)); }
  bool EndObject(rapidjson::SizeType) { return Take(L"}"); }
  bool StartArray() { return Take(L"["); }
  bool EndArray(rapidjson::SizeType) { return Take(L"]"); }

  std::vector<std::wstring> events;

 private:
  bool Take(const std::wstring& event) {
    events.push_back(event);
    // Returning false for event number refuseAt makes the reader stop. With refuseAt 0 nothing is
    // refused, since the size is at least 1 after a push; with 3, the third token is refused.
    return events.size() != refuseAt_;
  }

  std::size_t refuseAt_;
};

TEST(JsonTextReaderTest, HandsOverEveryEventAndEachNumberWithItsOwnText) {
  RecordingHandler handler;
  ASSERT_TRUE(JsonTextReader::read(
      LR"( {"a":[1e400,-0,true,null,"\u00e9\n"],"big":12345678901234567890123,"o":{}} )", handler));
  // 1e400 lies past the double range and 12345678901234567890123 past 64-bit integers, yet both
  // arrive exactly as written.
  EXPECT_EQ(handler.events, (std::vector<std::wstring>{L"{", L"k:a", L"[", L"n:1e400", L"n:-0", L"true", L"null",
                                                       L"s:\u00e9\n", L"]", L"k:big", L"n:12345678901234567890123",
                                                       L"k:o", L"{", L"}", L"}"}));
}

TEST(JsonTextReaderTest, RefusesWhatIsNotJsonAndStopsAtARefusedEvent) {
  // [1e400 is refused for its unclosed array, though its number alone would pass the screen.
  for (const wchar_t* text : {L"", L"[1,]", L"[1] [2]", L"[01]", L"[0x10]", L"{\"a\":1", LR"(["\udc00"])",
                           L"[1e400"}) {
    RecordingHandler handler;
    EXPECT_FALSE(JsonTextReader::read(text, handler)) << text;
  }
  RecordingHandler refusing(3);
  EXPECT_FALSE(JsonTextReader::read(LR"({"a":1,"b":2})", refusing));
  EXPECT_EQ(refusing.events, (std::vector<std::wstring>{L"{", L"k:a", L"n:1"}));
}

TEST(JsonTextReaderTest, DocumentOfJsonOnly) {
  JsonDocument document;
  ASSERT_TRUE(JsonTextReader::readDocument(document, LR"( {"a":[1,"\ud83d\ude00"]} )"));
  // The escaped surrogate pair is joined into one character outside the Basic Multilingual Plane.
  EXPECT_EQ(std::wstring(document[L"a"][1].GetString()), L"\U0001F600");
  // Unlike read, which hands 1e400 over as text, readDocument refuses [1e400].
  for (const wchar_t* text : {L"", L"{", L"{} x", LR"({"a":"\udc00"})", L"[1e400]", L"[01]"}) {
    JsonDocument refused;
    EXPECT_FALSE(JsonTextReader::readDocument(refused, text)) << text;
  }
}

// Run only as a child of the test below: a stack overflow ends the child, not this test program.
TEST(JsonTextReaderDeepText, DISABLED_ReadInTheChild) {
  // Nested far deeper than recursion per level could survive, so only a reader that does not
  // recurse per level passes.
  const std::wstring deep = test::NestedArrays(test::kDeepNesting, L"7");
  {
    JsonDocument document;
    ASSERT_TRUE(JsonTextReader::readDocument(document, deep));
    const Corvane::JsonValue* value = &document;
    // Takes the first element kDeepNesting times to reach the innermost value.
    for (std::size_t depth = 0; depth < test::kDeepNesting; ++depth) value = &(*value)[0];
    EXPECT_EQ(value->GetInt(), 7);
  }
  JsonDocument unclosed;
  // Deeply unclosed openers must be refused, not overflow the stack.
  EXPECT_FALSE(JsonTextReader::readDocument(unclosed, std::wstring(test::kDeepNesting, L'{')));
  EXPECT_FALSE(JsonTextReader::readDocument(unclosed, std::wstring(test::kDeepNesting, L'[')));

  RecordingHandler handler;
  ASSERT_TRUE(JsonTextReader::read(deep, handler));
  // One start and one end per level plus the number: 2 × 100000 + 1 = 200001 tokens, with n:7 at
  // index 100000.
  ASSERT_EQ(handler.events.size(), 2 * test::kDeepNesting + 1);
  EXPECT_EQ(handler.events[test::kDeepNesting], L"n:7");
  RecordingHandler unclosedHandler;
  EXPECT_FALSE(JsonTextReader::read(std::wstring(test::kDeepNesting, L'['), unclosedHandler));
}

TEST(JsonTextReaderDeepText, ReadWithoutExhaustingTheStack) {
  // The child runs the disabled test by its full name; the DISABLED_ prefix keeps it out of
  // ordinary runs of this program.
  EXPECT_TRUE(test::PassesInChildProcess(L"JsonTextReaderDeepText.DISABLED_ReadInTheChild"));
}

}  // namespace
