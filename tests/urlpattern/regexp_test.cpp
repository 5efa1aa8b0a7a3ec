/*
 * Tests the URL-pattern regular expression engine against ECMAScript behaviour. Each parameterised
 * MatchCase compiles a source with or without ignore-case and runs exec. It then compares the
 * match result and, on a match, every capture that captures() rebuilds from the slot vector.
 * Further tests require malformed sources to fail compiling, and require backtracking blow-ups,
 * megabyte inputs and deeply nested sources to end in a result or an error. PrintTo and escaped
 * give each parameter a printable description in gtest output.
 */
#include "webshell/urlpattern/regexp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using webshell::urlpattern::Regexp;

// groups lists the captures in order, with nullopt for a group that took no part in the match, and
// is compared only when matches is true.
struct MatchCase {
  const char* source;
  bool ignore_case;
  std::string input;
  bool matches;
  std::vector<std::optional<std::string>> groups;  // captures 1..n on a match
};

// exec leaves a start and an end byte offset per group, group i at 2*i and 2*i+1, and slots 0 and
// 1 are not read here. For example, ^([^\/]+?)(.*)$ on "ab/c" gives group 1 the slots 0 and 1 →
// "a", and group 2 the slots 1 and 4 → "b/c".
std::vector<std::optional<std::string>> captures(const Regexp& re, std::string_view input,
                                                 const std::vector<std::size_t>& slots) {
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 1; i <= re.capture_count(); ++i) {
    const std::size_t s = slots[2 * i];
    const std::size_t e = slots[2 * i + 1];
    // An npos in either slot marks a group that did not participate, which becomes nullopt.
    if (s == std::string_view::npos || e == std::string_view::npos) {
      out.push_back(std::nullopt);
    } else {
      out.push_back(std::string(input.substr(s, e - s)));
    }
  }
  return out;
}

// Test names stay printable ASCII.
std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Only bytes 0x21 to 0x7E pass unchanged, so space, control bytes and each byte of a
    // multi-byte UTF-8 sequence become \xHH. For example, 0xE2 gives 0xE2 >> 4 = 14 → 'E' and 0xE2
    // & 15 = 2 → '2', so "\xE2".
    if (c > 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// gtest calls this overload to describe a failing parameter instead of dumping its raw bytes, and
// " (i)" marks ignore-case.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << escaped(c.source) << (c.ignore_case ? " (i)" : "") << " on '" << escaped(c.input) << "'";
}

class RegexpMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(RegexpMatch, AgreesWithEcmaScript) {
  const MatchCase& c = GetParam();
  auto re = Regexp::compile(c.source, c.ignore_case);
  ASSERT_TRUE(re) << c.source << ": " << re.error().text;
  std::vector<std::size_t> slots;
  // exec fills slots and reports whether the input matched. The captures are compared only after a
  // match, because slots is not read on failure.
  const bool matched = re->exec(c.input, slots);
  ASSERT_EQ(matched, c.matches) << c.source << " on \"" << c.input << "\"";
  if (matched) {
    EXPECT_EQ(captures(*re, c.input, slots), c.groups) << c.source;
  }
}

// A named nullopt_t keeps the case list short, and it converts to an empty optional<string> inside
// each groups initialiser.
const std::nullopt_t kUnset = std::nullopt;

// The first case skips the optional group on empty input, leaving its capture unset. [^] matches a
// newline where . does not, and . also refuses the three-byte sequence in the case after that.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexpMatch,
    testing::Values(
        // The shapes URL patterns generate.
        MatchCase{"^(?:\\/((?:.*)(?:\\/(?:.*))*))?$", false, "", true, {kUnset}},
        MatchCase{"^(?:\\/((?:.*)(?:\\/(?:.*))*))?$", false, "/a/b", true, {"a/b"}},
        MatchCase{"^(?:\\/((?:.*)(?:\\/(?:.*))*))?$", false, "a/b", false, {}},
        MatchCase{"^\\/foo(?:\\/([^\\/]+?))?$", false, "/foo/bar", true, {"bar"}},
        MatchCase{"^\\/foo(?:\\/([^\\/]+?))?$", false, "/foo", true, {kUnset}},
        MatchCase{"^\\/foo(?:\\/([^\\/]+?))?$", false, "/foo/", false, {}},
        MatchCase{"^([^\\/]+?)(.*)$", false, "ab/c", true, {"a", "b/c"}},
        MatchCase{"^([^]+?)$", false, "a\nb", true, {"a\nb"}},
        MatchCase{"^(.*)$", false, "a\nb", false, {}},
        MatchCase{"^(.*)$",
                  false,
                  "a\xE2\x80\xA8"
                  "b",
                  false,
                  {}},
        MatchCase{"^((?:[^\\.]+?)(?:\\.(?:[^\\.]+?))*)$", false, "a.b.c", true, {"a.b.c"}},
        // Captures inside a repeated group are reset on each iteration.
        MatchCase{"^(?:(a)|b)+$", false, "ab", true, {kUnset}},
        MatchCase{"^(?:(a)|(b))+$", false, "ab", true, {kUnset, "b"}},
        // An iteration that matches nothing ends the loop rather than spinning.
        MatchCase{"^(a*)*$", false, "aa", true, {"aa"}},
        MatchCase{"^(a*)*$", false, "b", false, {}},
        MatchCase{"^(?:a?)+?b$", false, "aab", true, {}},
        // Counted repetition, laziness, back-references, assertions.
        MatchCase{"^a{2,3}$", false, "a", false, {}}, MatchCase{"^a{2,3}$", false, "aaa", true, {}},
        MatchCase{"^a{2,3}$", false, "aaaa", false, {}},
        MatchCase{"^a{2,}$", false, "aaaaa", true, {}},
        MatchCase{"^(a+?)(a*)$", false, "aaa", true, {"a", "aa"}},
        MatchCase{"^(a+)\\1$", false, "aaaa", true, {"aa"}},
        MatchCase{"^(?<x>a+)\\k<x>$", false, "aa", true, {"a"}},
        MatchCase{"^(?=(a))a$", false, "a", true, {"a"}},
        MatchCase{"^(?!b).$", false, "b", false, {}},
        MatchCase{"^.(?<=a)b$", false, "ab", true, {}},
        MatchCase{"^.(?<!a)b$", false, "ab", false, {}},
        MatchCase{"^\\bfoo\\b$", false, "foo", true, {}},
        MatchCase{"foo\\B", false, "foox", true, {}}, MatchCase{"b", false, "abc", true, {}},
        MatchCase{"(blank|sourcedoc)", false, "sourcedoc", true, {"sourcedoc"}},
        // Classes in "v" mode: nesting, intersection, subtraction, escapes.
        MatchCase{"^[[a-z]--a]$", false, "z", true, {}},
        MatchCase{"^[[a-z]--a]$", false, "a", false, {}},
        MatchCase{"^[\\d&&[0-1]]$", false, "0", true, {}},
        MatchCase{"^[\\d&&[0-1]]$", false, "5", false, {}},
        MatchCase{"^[^\\d\\s]+$", false, "ab", true, {}},
        MatchCase{"^[\\-\\]]+$", false, "-]", true, {}},
        MatchCase{"^\\w+\\W\\S$", false, "a_1-x", true, {}},
        // Ignore case folds ASCII letters, also inside negated classes.
        MatchCase{"^[a-c]+$", true, "AbC", true, {}}, MatchCase{"^[^a]$", true, "A", false, {}},
        MatchCase{"^foo$", true, "FoO", true, {}}, MatchCase{"^(a)\\1$", true, "aA", true, {"a"}},
        // Code points, not bytes.
        MatchCase{"^.$", false, "\xC3\xA9", true, {}},
        MatchCase{"^\\u{e9}\\u00e9\\x41$",
                  false,
                  "\xC3\xA9\xC3\xA9"
                  "A",
                  true,
                  {}},
        MatchCase{"^\\uD83D\\uDEB2$", false, "\xF0\x9F\x9A\xB2", true, {}}));

// Every source here must fail to compile. Several of them, such as [a-], [(], [a&&&b] and [a--],
// concern the v-mode class syntax used in the match cases.
TEST(RegexpErrors, RejectsInvalidSyntax) {
  for (const char* source : {"(",
                             ")",
                             "[",
                             "[a",
                             "a**",
                             "*",
                             "+a",
                             "?",
                             "{1}",
                             "a{2,1}",
                             "a{",
                             "a{1",
                             "}",
                             "]",
                             "\\m",
                             "\\",
                             "(?<n>a)(?<n>b)",
                             "\\k<x>",
                             "(a)\\2",
                             "(?x)",
                             "[a-]",
                             "[(]",
                             "[z-a]",
                             "[a&&&b]",
                             "[a--]",
                             "\\p{L}",
                             "[\\q{ab}]",
                             "^*",
                             "(?=a)*",
                             "a{1000000000}",
                             "\\c1",
                             "\\x4",
                             "\\u{110000}",
                             "\\01",
                             "(?<1a>x)"}) {
    // compile returns a falsy result on error, and ignore-case is off for every source here.
    EXPECT_FALSE(Regexp::compile(source, false)) << source;
  }
}

TEST(RegexpLimits, CatastrophicBacktrackingEndsAsNoMatch) {
  // (a+)+ can split 40 a's among its iterations in exponentially many ways. With the trailing !
  // every split fails, so the search must be cut off and return false, the same value as a real
  // non-match.
  auto re = Regexp::compile("^(a+)+$", false);
  ASSERT_TRUE(re);
  std::vector<std::size_t> slots;
  EXPECT_FALSE(re->exec(std::string(40, 'a') + "!", slots));
  // Without the !, the first greedy split succeeds at once, which shows that the pattern itself
  // compiles and works.
  EXPECT_TRUE(re->exec(std::string(40, 'a'), slots));
}

TEST(RegexpLimits, LongInputsNeedNoDeepStack) {
  auto re = Regexp::compile("^((?:.*)(?:\\/(?:.*))*)$", false);
  ASSERT_TRUE(re);
  // 1 << 20 = 1048576 bytes, and group 1 must span all of them, so slots[3] - slots[2] equals the
  // input length.
  const std::string input(1 << 20, 'x');
  std::vector<std::size_t> slots;
  ASSERT_TRUE(re->exec(input, slots));
  EXPECT_EQ(slots[3] - slots[2], input.size());
}

TEST(RegexpLimits, DeepNestingIsAnErrorNotACrash) {
  // 100000 balanced parentheses and 100000 open brackets must both fail to compile rather than
  // exhaust the stack.
  EXPECT_FALSE(Regexp::compile(std::string(100000, '(') + std::string(100000, ')'), false));
  EXPECT_FALSE(Regexp::compile(std::string(100000, '['), false));
  std::string nested;
  // 5000 unclosed (?: groups are invalid in any case. The test only needs compile to return an
  // error instead of crashing on the depth.
  for (int i = 0; i < 5000; ++i) nested += "(?:";
  EXPECT_FALSE(Regexp::compile(nested, false));
}

}  // namespace
