// The component matcher takes shortcuts for fixed text and wildcards; each shortcut must agree
// with the regular expression the standard defines for the same part list, groups included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webshell/urlpattern/component.h"
#include "webshell/urlpattern/pattern_parser.h"
#include "webshell/urlpattern/regexp.h"
#include "webshell/urlpattern/tokenizer.h"

namespace {

using namespace webshell::urlpattern;

// An encoding callback that returns the text unchanged, so both matchers compare the pattern
// exactly as written.
const EncodingCallback kIdentity = [](std::string_view v) -> webshell::Result<std::string> {
  return std::string(v);
};

// Each pattern is built twice: once as a Component, which may take a shortcut, and once as a
// Regexp compiled from the generated source. Every input must then give the same verdict from
// both, and on a match the same groups, in both case modes.
TEST(ComponentShortcuts, AgreeWithTheGeneratedExpression) {
  const std::vector<std::string> patterns = {"",      "abc",   "*",     "/**",  "/*+",    "{/*}*",
                                             "{/*}+", ":name", "/:a/*", "{x}?", "/foo/*?"};
  const std::vector<std::string> inputs = {
      "",   "/",     "abc",  "ABC",           "/x",   "/x/y", "x/y",
      "//", "/x\ny", "a\rb", "/\xE2\x80\xA8", "/foo", "/foo/"};
  for (const bool ignore_case : {false, true}) {
    PatternOptions options = pathname_options();
    options.ignore_case = ignore_case;
    for (const std::string& pattern : patterns) {
      auto component = Component::compile(pattern, kIdentity, options);
      ASSERT_TRUE(component) << pattern;
      auto parts = parse_pattern_string(pattern, options, kIdentity);
      ASSERT_TRUE(parts);
      std::vector<std::string> names;
      // generate_regexp_source fills `names` in capture order, so names[i] is capture group i + 1.
      auto regexp = Regexp::compile(generate_regexp_source(*parts, options, names), ignore_case);
      ASSERT_TRUE(regexp);
      for (const std::string& input : inputs) {
        ComponentResult result;
        std::vector<std::size_t> slots;
        const bool expected = regexp->exec(input, slots).value();
        ASSERT_EQ(component->match(input, &result).value(), expected)
            << "pattern \"" << pattern << "\" input \"" << input << "\" icase " << ignore_case;
        if (!expected) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
          // Group i + 1 sits in slots 2i + 2 and 2i + 3, so the first name reads slots 2 and 3. A
          // start of npos means the group did not take part and must be absent from the
          // component's groups as well.
          const std::size_t s = slots[2 * i + 2];
          const std::optional<std::string> group =
              s == std::string_view::npos
                  ? std::nullopt
                  : std::optional<std::string>(input.substr(s, slots[2 * i + 3] - s));
          EXPECT_EQ(result.groups.at(names[i]), group) << pattern << " on " << input;
        }
      }
    }
  }
}

// For every input the lenient tokenizer must succeed and end with a kEnd token. The strict one
// must fail on every input except the one that starts with ':' followed by a non-ASCII name.
TEST(Tokenizer, LenientPolicyKeepsGoingWhereStrictFails) {
  for (const char* input : {"\\", ":", "(", "(?x)", "(a", "()", ":\xC3\xA9t\xC3\xA9)"}) {
    const bool strict_ok = tokenize(input, TokenizePolicy::kStrict).has_value();
    auto lenient = tokenize(input, TokenizePolicy::kLenient);
    ASSERT_TRUE(lenient) << input;
    EXPECT_EQ(lenient->back().type, TokenType::kEnd);
    // Only the last input starts with these two bytes. Strict mode accepts it, and its first token
    // is a name holding the bytes between ':' and ')'.
    if (std::string_view(input).starts_with(":\xC3")) {
      EXPECT_TRUE(strict_ok);
      EXPECT_EQ((*lenient)[0].type, TokenType::kName);
      EXPECT_EQ((*lenient)[0].value, "\xC3\xA9t\xC3\xA9");
    } else {
      EXPECT_FALSE(strict_ok) << input;
    }
  }
}

TEST(PatternParser, ReportsDuplicateNamesAndStrayBraces) {
  // Each pattern has a repeated group name or an unbalanced brace or parenthesis, and parsing must
  // fail for all of them.
  for (const char* pattern : {"/:id/:id", "{a", "a}", "{{a}}", "(a)(b", "{:a}{:a}", "*{"}) {
    EXPECT_FALSE(parse_pattern_string(pattern, pathname_options(), kIdentity)) << pattern;
  }
}

TEST(PatternParser, EncodingErrorsSurface) {
  // Rejects any text containing '!'. The error must reach the caller whether the '!' sits in fixed
  // text or inside a braced group.
  const EncodingCallback reject = [](std::string_view v) -> webshell::Result<std::string> {
    if (v.find('!') != std::string_view::npos) return webshell::fail("bad text");
    return std::string(v);
  };
  EXPECT_TRUE(parse_pattern_string("/a/:b", pathname_options(), reject));
  EXPECT_FALSE(parse_pattern_string("/a!/:b", pathname_options(), reject));
  EXPECT_FALSE(parse_pattern_string("{!:b}", pathname_options(), reject));
}

}  // namespace
