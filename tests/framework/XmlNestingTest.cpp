#include "framework/AppConfigFile.h"
#include "framework/PathAPI.h"
#include "framework/XMLConfigParser.h"
#include "framework/XmlNesting.h"
#include "tests/harness/ChildTest.h"

#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Vorlund::kMaxXmlNesting;
using Vorlund::xmlNestingDepth;

constexpr std::size_t kNoLimit = 1000;

std::size_t DepthOf(const std::wstring& text, std::size_t limit = kNoLimit) {
  return xmlNestingDepth(text.c_str(), limit);
}

std::size_t TreeDepth(const rapidxml::xml_node<wchar_t>& node) {
  std::size_t deepest = 0;
  for (const rapidxml::xml_node<wchar_t>* child = node.first_node(); child != nullptr;
       child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    const std::size_t depth = 1 + TreeDepth(*child);
    if (depth > deepest) deepest = depth;
  }
  return deepest;
}

// The element depth of the tree the parser builds from a shallow text; none when it refuses the text.
std::optional<std::size_t> ParsedDepth(const std::wstring& text) {
  std::vector<wchar_t> buffer(text.begin(), text.end());
  buffer.push_back(L'\0');
  rapidxml::xml_document<wchar_t> document;
  try {
    document.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return std::nullopt;
  }
  return TreeDepth(document);
}

struct DepthCase {
  std::wstring text;
  std::size_t depth;
};

TEST(XmlNesting, CountsWhatTheParserNests) {
  const DepthCase readable[] = {
      {L"", 0},
      {L"<a/>", 1},
      {L"<a></a>", 1},
      {L"<?xml version=\"1.0\"?>\n<a>\n  <b><c/></b>\n  <d></d >\n</a>\n", 3},
      {L"\u00EF\u00BB\u00BF<a><b></b></a>", 2},
      {L"<a x='1' y = \"2\"><b z=''/></a>", 2},
      // What opens no element, even when it holds text that looks like one.
      {L"<a><!-- <b><c> --></a>", 1},
      {L"<a><![CDATA[<b><c>]]></a>", 1},
      {L"<a><?pi <b><c> ?></a>", 1},
      {L"<!DOCTYPE a [<!ELEMENT a ANY> <b><c>]><a></a>", 1},
      {L"<a><!other <b> ></a>", 1},
      {L"<a v='<b><c>' w=\"</a></a>\"><d></d></a>", 2},
      {L"<a>text &amp; &#60; more<b/>text</a>", 2},
      // The parser takes quotes and '=' into element names.
      {L"<a\"><b'><c=\"></c=\"></b'></a\">", 3},
      // Names are not matched: any end tag closes the element.
      {L"<a><b></x></y>", 2},
  };
  for (const DepthCase& test : readable) {
    EXPECT_EQ(DepthOf(test.text), test.depth) << testing::PrintToString(test.text);
    EXPECT_EQ(ParsedDepth(test.text), test.depth) << testing::PrintToString(test.text);
  }

  // Texts the parser refuses: the depth it reached before it stopped.
  const DepthCase refused[] = {
      {L"<a><b><c>", 3},
      {L"<a><b>< c><d><e>", 2},
      {L"<a><b/ ><c><d>", 1},
      {L"<a x=1><b><c>", 0},
      {L"<a x='1><b><c>", 0},
      {L"<a><!-- <b><c>", 1},
      {L"text<a><b>", 0},
      {L"</a><b><c>", 0},
      {L"<a>\u013C<b><c>", 1},
      {L"<a>\u0100<b><c>", 1},
  };
  for (const DepthCase& test : refused) {
    EXPECT_EQ(DepthOf(test.text), test.depth) << testing::PrintToString(test.text);
    EXPECT_FALSE(ParsedDepth(test.text).has_value()) << testing::PrintToString(test.text);
  }
}

TEST(XmlNesting, StopsCountingBeyondTheLimit) {
  std::wstring text;
  for (int i = 0; i < 10; ++i) text += L"<a>";
  EXPECT_EQ(DepthOf(text, 3), 4u);
  EXPECT_EQ(DepthOf(text, 10), 10u);
}

// Every text of up to five pieces from the ones below: wherever the parser reads the text whole, the count and the
// depth of its tree agree.
TEST(XmlNesting, AgreesWithTheParserOnEveryShortText) {
  const std::wstring pieces[] = {L"<a>",  L"</a>", L"<a/>", L"<!--", L"-->",       L"'", L"<b c='",
                                 L"'>",   L"x",    L"<?",   L"?>",   L"<![CDATA[", L"]]>"};
  std::vector<std::wstring> texts = {L""};
  std::size_t readable = 0;
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::wstring> longer;
    longer.reserve(texts.size() * std::size(pieces));
    for (const std::wstring& text : texts) {
      for (const std::wstring& piece : pieces) longer.push_back(text + piece);
    }
    texts = std::move(longer);
    for (const std::wstring& text : texts) {
      const std::optional<std::size_t> parsed = ParsedDepth(text);
      if (!parsed) continue;
      ASSERT_EQ(DepthOf(text), *parsed) << testing::PrintToString(text);
      ++readable;
    }
  }
  EXPECT_GT(readable, 1000u);
}

// A configuration whose root holds elements nested to the given total depth.
std::wstring ConfigurationNested(std::size_t depth) {
  std::wstring text = L"<Application appcode=\"a\">";
  for (std::size_t i = 1; i < depth; ++i) text += L"<x>";
  for (std::size_t i = 1; i < depth; ++i) text += L"</x>";
  return text + L"</Application>";
}

TEST(XmlNesting, TheParserRefusesADocumentDeeperThanTheLimitAsMalformed) {
  Vorlund::XMLConfigParser parser(std::make_shared<Vorlund::PathHelpers>());
  EXPECT_EQ(parser.parse(ConfigurationNested(kMaxXmlNesting)), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(parser.getAppCode(), L"a");
  EXPECT_THROW(parser.parse(ConfigurationNested(kMaxXmlNesting + 1)), rapidxml::parse_error);
}

// A configuration file of the given text.
class OneFile : public Vorlund::PathAPI {
 public:
  explicit OneFile(std::wstring text) : text_(std::move(text)) {}
  bool readTextFile(const std::wstring&, std::wstring& out) override {
    out = text_;
    return true;
  }

 private:
  std::wstring text_;
};

TEST(XmlNesting, LoadingADocumentDeeperThanTheLimitFailsAsForMalformedText) {
  const auto helpers = std::make_shared<Vorlund::PathHelpers>();
  Vorlund::AppConfigFile deep(L"C:\\deep.xml", std::make_shared<OneFile>(ConfigurationNested(kMaxXmlNesting + 1)),
                              std::make_shared<Vorlund::XMLConfigParser>(helpers));
  EXPECT_THROW(deep.load(), rapidxml::parse_error);
  Vorlund::AppConfigFile malformed(L"C:\\malformed.xml", std::make_shared<OneFile>(L"<Application appcode=\"a\">"),
                                   std::make_shared<Vorlund::XMLConfigParser>(helpers));
  EXPECT_THROW(malformed.load(), rapidxml::parse_error);
}

// Run only as a child of the test below: a stack overflow ends the child, not this test program.
TEST(XmlNestingDeepDocument, DISABLED_RefusedInTheChild) {
  Vorlund::XMLConfigParser parser(std::make_shared<Vorlund::PathHelpers>());
  EXPECT_THROW(parser.parse(ConfigurationNested(11000)), rapidxml::parse_error);
  std::wstring unclosed = L"<Application appcode=\"a\">";
  for (int i = 0; i < 12000; ++i) unclosed += L"<x>";
  EXPECT_THROW(parser.parse(unclosed), rapidxml::parse_error);
}

TEST(XmlNestingDeepDocument, RefusedWithoutExhaustingTheStack) {
  EXPECT_TRUE(test::PassesInChildProcess(L"XmlNestingDeepDocument.DISABLED_RefusedInTheChild"));
}

}  // namespace
