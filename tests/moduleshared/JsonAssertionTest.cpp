// Compiled with RapidJSON's assertions made test failures (RapidJsonAssertions.h): no JSON text from outside may
// reach one.
#include "moduleshared/JsonTextReader.h"
#include "tests/moduleshared/RapidJsonAssertions.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using Corvane::JsonDocument;
using Corvane::JsonTextReader;

// Escaped low surrogates without their high ones, each of which RapidJSON's reader alone hands to an assertion.
const wchar_t* const kLoneLowSurrogates[] = {
    LR"({"a":"\udc00"})", LR"(["\uDFFF"])", LR"("\udc00")", LR"({"\udc00":1})", LR"(["\ud800\udc00\udc00"])",
    L"[\"\xD800\\udc00\"]",
};

void ParseWithoutScreening(const wchar_t* text) {
  JsonDocument document;
  document.Parse(text);
}

TEST(JsonAssertionTest, AnAssertionReachedFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(ParseWithoutScreening(LR"(["\udc00"])"), "RapidJSON assertion failed");
}

class SkippingHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF16<>, SkippingHandler> {};

TEST(JsonAssertionTest, NoTextReachesOneThroughTheReader) {
  for (const wchar_t* text : kLoneLowSurrogates) {
    SCOPED_TRACE(text);
    JsonDocument document;
    EXPECT_FALSE(JsonTextReader::readDocument(document, text));
    SkippingHandler handler;
    EXPECT_FALSE(JsonTextReader::read(text, handler));
  }
  JsonDocument pair;
  EXPECT_TRUE(JsonTextReader::readDocument(pair, LR"(["\ud800\udc00"])"));
  SkippingHandler handler;
  EXPECT_TRUE(JsonTextReader::read(LR"(["\ud800\udc00",1e400])", handler));
}

}  // namespace
