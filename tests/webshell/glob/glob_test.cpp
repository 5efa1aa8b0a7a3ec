/*
 * Checks glob_match against cases written to fnmatch's rules with no flags: literal text, "*" and
 * "?", bracket classes, escapes and unterminated classes. It also covers NUL bytes, which make any
 * pair fail. Each Case runs as its own parameterised test and is printed through PrintTo. A
 * separate test uses texts and patterns of thousands of characters.
 */
#include "webshell/glob/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using webshell::glob::glob_match;

// One parameter holds the pattern, the text and whether they should match; string_view lets either
// one hold NUL bytes.
struct Case {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

// Test names stay printable ASCII.
void PrintTo(const Case& c, std::ostream* os) {
  // NUL and space are spelled out, so cases that differ only by a trailing space or an embedded
  // NUL look different when printed.
  const auto escaped = [](std::string_view text) {
    std::string out;
    for (char ch : text) {
      if (ch == '\0') {
        out += "<NUL>";
      } else if (ch == ' ') {
        out += "<SP>";
      } else {
        out.push_back(ch);
      }
    }
    return out;
  };
  *os << "'" << escaped(c.pattern) << "' against '" << escaped(c.text) << "'";
}

class GlobTest : public testing::TestWithParam<Case> {};

TEST_P(GlobTest, MatchesLikeFnmatchWithoutFlags) {
  const Case& c = GetParam();
  EXPECT_EQ(glob_match(c.pattern, c.text), c.matches)
      << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

using namespace std::string_view_literals;

// The sv suffix keeps the bytes after an embedded NUL; a plain literal would be read only up to
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobTest,
    testing::Values(
        // Window labels of the access policy.
        Case{"main", "main", true}, Case{"main", "Main", false}, Case{"main", "main ", false},
        Case{"main", " main", false}, Case{"main", "mai", false}, Case{"main", "", false},
        Case{"popup-*", "popup-", true}, Case{"popup-*", "popup-7", true},
        Case{"popup-*", "popup-12/x", true}, Case{"popup-*", "Popup-7", false},
        Case{"popup-*", "popup", false}, Case{"popup-*", "xpopup-7", false},
        // "?" is exactly one character.
        Case{"popup-?", "popup-7", true}, Case{"popup-?", "popup-", false},
        Case{"popup-?", "popup-12", false},
        // "*" crosses "/" and a leading "." with no flags.
        Case{"https://*", "https://corvale.cloud/a/b?c#d", true},
        Case{"https://*", "http://corvale.cloud", false}, Case{"https://*", "HTTPS://x", false},
        Case{"*", "", true}, Case{"*", ".hidden", true}, Case{"a*b", "a/x/b", true},
        Case{"mailto:*", "mailto:", true},
        // Bracket classes, ranges and their negation.
        Case{"popup-[0-9]", "popup-7", true}, Case{"popup-[0-9]", "popup-x", false},
        Case{"popup-[!0-9]", "popup-x", true}, Case{"popup-[!0-9]", "popup-7", false},
        Case{"[mM]ain", "Main", true}, Case{"[]]", "]", true}, Case{"[a-]", "-", true},
        Case{"[[:digit:]]", "5", true}, Case{"[[:digit:]]", "x", false},
        // Escapes make a wildcard literal.
        Case{"a\\*", "a*", true}, Case{"a\\*", "ab", false}, Case{"a\\?", "a?", true},
        // An unterminated class is literal text to fnmatch.
        Case{"[abc", "[abc", true}, Case{"[abc", "a", false},
        // NUL bytes never match rather than being cut short.
        Case{"main", "main\0x"sv, false}, Case{"main\0x"sv, "main", false},
        Case{"*", "a\0b"sv, false}, Case{"main\0"sv, "main\0"sv, false}));

TEST(GlobLongText, HandlesTextsBeyondTheStackBuffer) {
  const std::string text = "popup-" + std::string(10000, '9');
  EXPECT_TRUE(glob_match("popup-*", text));
  // The text ends in '9', so the trailing x cannot match.
  EXPECT_FALSE(glob_match("popup-*x", text));
  const std::string pattern = std::string(1000, '?');
  // Each '?' takes exactly one character: 1000 of them match 1000 'z' and fail on 999.
  EXPECT_TRUE(glob_match(pattern, std::string(1000, 'z')));
  EXPECT_FALSE(glob_match(pattern, std::string(999, 'z')));
}

}  // namespace
