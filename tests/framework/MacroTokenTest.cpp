#include "framework/MacroToken.h"
#include "framework/PathHelpers.h"
#include "tests/harness/ChildTest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Vorlund::findMacroToken;
using Vorlund::MacroToken;

using Tokens = std::vector<std::pair<std::size_t, std::size_t>>;

// Every token of text, left to right, each scan starting where the last token ended.
Tokens TokensOf(const std::wstring& text) {
  Tokens tokens;
  std::size_t from = 0;
  while (const std::optional<MacroToken> token = findMacroToken(text, from)) {
    tokens.emplace_back(token->position, token->length);
    from = token->position + token->length;
  }
  return tokens;
}

// The pattern the tokens are defined by, as a regular expression; only short texts may be given to it, since the
// matcher recurses once per character.
Tokens PatternTokensOf(const std::wstring& text) {
  static const std::wregex pattern(L"\\$\\([^$()]+\\)", std::regex::ECMAScript);
  Tokens tokens;
  for (auto match = std::wsregex_iterator(text.begin(), text.end(), pattern); match != std::wsregex_iterator();
       ++match) {
    tokens.emplace_back(static_cast<std::size_t>(match->position(0)), static_cast<std::size_t>(match->length(0)));
  }
  return tokens;
}

struct TokenCase {
  std::wstring text;
  Tokens tokens;
};

TEST(MacroToken, FindsEachTokenFromLeftToRight) {
  const TokenCase cases[] = {
      {L"", {}},
      {L"C:\\plain\\path", {}},
      {L"$(App.Name)", {{0, 11}}},
      {L"a$(b)c$(d)e", {{1, 4}, {6, 4}}},
      {L"$(a)$(b)", {{0, 4}, {4, 4}}},
      {L"$()", {}},
      {L"$(", {}},
      {L"$", {}},
      {L"$(a", {}},
      {L"$ (a)", {}},
      {L"(a)", {}},
      {L"$$(a)", {{1, 4}}},
      {L"$($(a))", {{2, 4}}},
      {L"$((a)", {}},
      {L"$(a(b)", {}},
      {L"$(a$(b)", {{3, 4}}},
      {L"$(a)b)", {{0, 4}}},
      {L"$(a))$(b)", {{0, 4}, {5, 4}}},
      {L"$()$(a)", {{3, 4}}},
      {L"$(a b)", {{0, 6}}},
      {L"$(\n)", {{0, 4}}},
      {std::wstring(L"$(\0)", 4), {{0, 4}}},
      {std::wstring(L"$(a)\0$(b)", 9), {{0, 4}, {5, 4}}},
      {L"\u00E9$(\u20AC)\U0001F600", {{1, 4}}},
      {L"$(\U0001F600)", {{0, 5}}},
  };
  for (const TokenCase& test : cases) {
    EXPECT_EQ(TokensOf(test.text), test.tokens) << testing::PrintToString(test.text);
    EXPECT_EQ(PatternTokensOf(test.text), test.tokens) << testing::PrintToString(test.text);
  }
}

TEST(MacroToken, ScansFromTheGivenPosition) {
  const std::wstring text = L"$(a)$(b)";
  const std::optional<MacroToken> second = findMacroToken(text, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->position, 4u);
  EXPECT_EQ(second->length, 4u);
  EXPECT_FALSE(findMacroToken(text, 5).has_value()) << "a token is not found from inside itself";
  EXPECT_FALSE(findMacroToken(text, text.size()).has_value());
  EXPECT_FALSE(findMacroToken(text, text.size() + 1).has_value());
}

// Every text of up to eight characters made of the token's own characters and one other: the scan and the pattern
// agree on all of them.
TEST(MacroToken, AgreesWithThePatternOnEveryShortText) {
  const wchar_t alphabet[] = {L'$', L'(', L')', L'a'};
  std::vector<std::wstring> texts = {L""};
  std::size_t checked = 0;
  for (int length = 1; length <= 8; ++length) {
    std::vector<std::wstring> longer;
    longer.reserve(texts.size() * std::size(alphabet));
    for (const std::wstring& text : texts) {
      for (wchar_t c : alphabet) longer.push_back(text + c);
    }
    texts = std::move(longer);
    for (const std::wstring& text : texts) {
      ASSERT_EQ(TokensOf(text), PatternTokensOf(text)) << testing::PrintToString(text);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 87380u);
}

// Run only as a child of the test below: a stack overflow ends the child, not this test program.
TEST(MacroTokenLongText, DISABLED_ScansLongTextsInTheChild) {
  const std::wstring run(200000, L'a');
  EXPECT_EQ(TokensOf(L"$(" + run + L")"), (Tokens{{0, run.size() + 3}}));
  EXPECT_EQ(TokensOf(L"$(" + run), Tokens{});
  EXPECT_EQ(TokensOf(L"$(" + run + L"$(b)"), (Tokens{{run.size() + 2, 4}}));

  Vorlund::PathHelpers helpers;
  std::wstring text = L"$(" + run + L"$(App.Binary)";
  ASSERT_TRUE(helpers.expandMacros(text));
  EXPECT_EQ(text, L"$(" + run + L"framework_tests.exe");
}

TEST(MacroTokenLongText, ScansLongTextsWithoutExhaustingTheStack) {
  EXPECT_TRUE(test::PassesInChildProcess(L"MacroTokenLongText.DISABLED_ScansLongTextsInTheChild"));
}

}  // namespace
