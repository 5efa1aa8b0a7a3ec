/*
 * Tests the regular expression engine behind URL patterns. A table of expressions and inputs
 * checks verdicts and captures, a list of bad sources must fail to compile, and hard or deeply
 * nested expressions must give answers or clean errors in bounded time. Most tests go through
 * Regexp::compile and exec, which fill a slot vector with start and end offsets: pair 0 for the
 * whole match, pair i for capture i, and npos for unset. The random test goes a level lower,
 * building a RegexpProgram from parse_regexp and compile_program and comparing run_program's
 * default run with a step-budgeted run.
 */
#include "webshell/urlpattern/regexp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "webshell/urlpattern/regexp_program.h"
#include "webshell/urlpattern/regexp_syntax.h"

namespace {

using webshell::urlpattern::Regexp;
using webshell::urlpattern::RegexpProgram;
using webshell::urlpattern::RunOutcome;
using webshell::urlpattern::RunStrategy;

// One table row: the source, whether case is ignored, the input, the expected verdict, and on a
// match the expected value of each capture, with an empty optional for an unset group.
struct MatchCase {
  const char* source;
  bool ignore_case;
  std::string input;
  bool matches;
  std::vector<std::optional<std::string>> groups;  // captures 1..n on a match
};

// Turns slot pairs into capture strings, starting at capture 1 so the whole match is left out. For
// "^(a+?)(a*)$" on "aaa" the slots 2..5 hold 0, 1, 1, 3, which gives "a" and "aa". If either end
// of a pair is npos, that capture is reported as unset.
std::vector<std::optional<std::string>> captures(const Regexp& re, std::string_view input,
                                                 const std::vector<std::size_t>& slots) {
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 1; i <= re.capture_count(); ++i) {
    const std::size_t s = slots[2 * i];
    const std::size_t e = slots[2 * i + 1];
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
    if (c > 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      // The high nibble picks the first hex digit and the low nibble the second.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Googletest finds this overload by argument-dependent lookup and uses it to show a MatchCase in
// failure messages.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << escaped(c.source) << (c.ignore_case ? " (i)" : "") << " on '" << escaped(c.input) << "'";
}

class RegexpMatch : public testing::TestWithParam<MatchCase> {};

// A source in the table must always compile. Captures are compared only when the input matched,
// because the slots are not checked otherwise.
TEST_P(RegexpMatch, AgreesWithEcmaScript) {
  const MatchCase& c = GetParam();
  auto re = Regexp::compile(c.source, c.ignore_case);
  ASSERT_TRUE(re) << c.source << ": " << re.error().text;
  std::vector<std::size_t> slots;
  const bool matched = re->exec(c.input, slots).value();
  ASSERT_EQ(matched, c.matches) << c.source << " on \"" << c.input << "\"";
  if (matched) {
    EXPECT_EQ(captures(*re, c.input, slots), c.groups) << c.source;
  }
}

// The value the table uses for a capture that is expected to be unset.
const std::nullopt_t kUnset = std::nullopt;

// Each MatchCase becomes its own parameterised test. Expected groups list one entry per capture,
// from capture 1 upward.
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

TEST(RegexpErrors, RejectsInvalidSyntax) {
  // Every source here must fail to compile: unbalanced brackets, quantifiers with nothing to
  // repeat, bad ranges and escapes, duplicate or unknown group names, bad class set operations,
  // and a repeat count too large.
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
    EXPECT_FALSE(Regexp::compile(source, false)) << source;
  }
}

// Each of these needs exponential time from plain backtracking; every one must give the right
// answer, fast.
TEST(RegexpLimits, PathologicalExpressionsAnswerRightInBoundedTime) {
  // A source, an input and the verdict expected within the time limit.
  struct Case {
    const char* source;
    std::string input;
    bool matches;
  };
  const std::string a30(30, 'a');
  const std::string a5000(5000, 'a');
  // Each case must come back as a verdict rather than an error, the verdict must be right, and
  // exec must take under five seconds.
  for (const Case& c : {
           Case{"^(a+)+$", a30 + "!", false},
           Case{"^(a+)+$", a30, true},
           Case{"^((?:a|a)*y|.*)$", a30, true},
           Case{"^(?:(?:a|a)*y|.*)$", a5000, true},
           Case{"^(?:a|aa)*b$", a5000, false},
           Case{"^(?:a*)*b$", a5000, false},
           Case{"^(?:a?)*?(?:a?)*?b$", a5000, false},
           Case{"^(?:(?=a)a|a)*b$", a5000, false},
           Case{"^(?:a|(?<=a)a)*b$", std::string(300, 'a'), false},
           Case{"^(?:(?:a|a)*)*(?:(?:a|a)*)*$", a5000, true},
           Case{"(?:a|a)*y", a5000, false},
           Case{"^(?:\\/(?:(?:a|a)*y|[^\\/]+?))+$", "/" + a30 + "/" + a30, true},
       }) {
    auto re = Regexp::compile(c.source, false);
    ASSERT_TRUE(re) << c.source;
    std::vector<std::size_t> slots;
    // Only exec is timed; compiling is outside the measured span.
    const auto started = std::chrono::steady_clock::now();
    const auto matched = re->exec(c.input, slots);
    const auto took = std::chrono::steady_clock::now() - started;
    // Giving up is a failure here, not a skip: these inputs must be answered.
    ASSERT_TRUE(matched) << c.source << ": " << matched.error().text;
    EXPECT_EQ(*matched, c.matches) << c.source;
    // Generous for a loaded machine: plain backtracking needs hours for most of these.
    EXPECT_LT(took, std::chrono::seconds(5)) << c.source;
  }
}

TEST(RegexpLimits, BackReferencesOutOfStepsAreAnErrorNotANoMatch) {
  // The back-reference to capture 1 comes after a repeated two-way choice. On 40 'a' characters
  // this runs out of steps, and exec must report an error with that text rather than return false.
  auto re = Regexp::compile("^(a)(?:a|a)*\\1y$", false);
  ASSERT_TRUE(re);
  std::vector<std::size_t> slots;
  const auto matched = re->exec(std::string(40, 'a'), slots);
  ASSERT_FALSE(matched);
  EXPECT_EQ(matched.error().text, "Regular expression too complex to match");
  // Within the budget a back-reference answers as usual.
  EXPECT_TRUE(re->exec("aaaay", slots).value());
  EXPECT_FALSE(re->exec("aaaaz", slots).value());
}

// Random expressions over a small alphabet: remembering tried states must never change an
// answer or a capture of plain ECMAScript backtracking.
class RandomExpression {
 public:
  // Keeps a reference to the generator, so the generator must outlive this object.
  explicit RandomExpression(std::mt19937& rng) : rng_(rng) {}

  // Joins one to three terms. Above depth 0 there is a one-in-four chance of an alternative built
  // one level shallower.
  std::string make(int depth) {
    std::string out;
    const int terms = pick(1, 3);
    for (int i = 0; i < terms; ++i) out += term(depth);
    if (depth > 0 && pick(0, 3) == 0) out += "|" + make(depth - 1);
    return out;
  }

 private:
  // Both bounds are inclusive.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // At depth 0 only choices 0 to 4 are drawn, so groups and lookarounds, which recurse with depth
  // - 1, appear only above depth 0, and the depth given to make bounds the nesting.
  std::string term(int depth) {
    std::string atom;
    bool quantifiable = true;
    switch (depth > 0 ? pick(0, 11) : pick(0, 4)) {
      case 0:
        atom = "a";
        break;
      case 1:
        atom = "b";
        break;
      case 2:
        atom = ".";
        break;
      case 3:
        atom = "[ab]";
        break;
      case 4:
        // Anchors, lookarounds and \b get no quantifier, so the generated sources avoid forms like
        // "(?=a)*" that the parser rejects.
        atom = pick(0, 1) ? "^" : "$", quantifiable = false;
        break;
      case 5:
      case 6:
        atom = "(?:" + make(depth - 1) + ")";
        break;
      case 7:
      case 8:
        atom = "(" + make(depth - 1) + ")";
        break;
      case 9:
        atom = (pick(0, 1) ? "(?=" : "(?!") + make(depth - 1) + ")", quantifiable = false;
        break;
      case 10:
        atom = (pick(0, 1) ? "(?<=" : "(?<!") + make(depth - 1) + ")", quantifiable = false;
        break;
      default:
        atom = "\\b", quantifiable = false;
        break;
    }
    if (!quantifiable) return atom;
    // Two of the ten entries are empty, so a quantifiable atom is left bare one time in five.
    static const char* const kQuantifiers[] = {"",      "",     "*",  "+",  "?",
                                               "{0,2}", "{1,}", "*?", "+?", "??"};
    return atom + kQuantifiers[pick(0, 9)];
  }

  std::mt19937& rng_;
};

TEST(RegexpMemo, AgreesWithPlainBacktrackingOnRandomExpressions) {
  // A fixed seed makes every run draw the same expressions and inputs.
  std::mt19937 rng(14);
  RandomExpression expressions(rng);
  std::size_t compared = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string source = expressions.make(3);
    auto parsed = webshell::urlpattern::parse_regexp(source, false);
    // Sources that fail to parse or compile are dropped without counting.
    if (!parsed) continue;
    RegexpProgram program;
    // Only the sets are moved out of `parsed`; its root is still used by compile_program on the
    // next line.
    program.sets = std::move(parsed->sets);
    program.capture_count = parsed->capture_count;
    if (!webshell::urlpattern::compile_program(parsed->root, program)) continue;
    for (int j = 0; j < 8; ++j) {
      std::string input;
      // The first four inputs have length 0 to 8 and the last four 0 to 60. They are drawn from
      // "aab", so 'a' is twice as likely as 'b'.
      const int length = std::uniform_int_distribution<int>(0, j < 4 ? 8 : 60)(rng);
      for (int k = 0; k < length; ++k) input.push_back("aab"[rng() % 3]);
      std::vector<std::size_t> plain(program.slot_count);
      std::vector<std::size_t> remembered(program.slot_count);
      // The budgeted run, capped at 1 << 16 (65536) steps, is the reference. The default run must
      // never give up, and cases where the reference gave up are not compared.
      const RunOutcome expected = run_program(program, input, plain, RunStrategy::kBudget, 1 << 16);
      const RunOutcome actual = run_program(program, input, remembered);
      ASSERT_NE(actual, RunOutcome::kGaveUp) << source;
      if (expected == RunOutcome::kGaveUp) continue;
      ++compared;
      ASSERT_EQ(actual, expected) << "/" << source << "/ on \"" << input << "\"";
      if (actual != RunOutcome::kMatch) continue;
      // Only the capture pairs are compared, 2 * (capture_count + 1) slots, so two captures give
      // 6. Any later slots in slot_count are left out.
      plain.resize(2 * (program.capture_count + 1));
      remembered.resize(plain.size());
      ASSERT_EQ(remembered, plain) << "/" << source << "/ on \"" << input << "\"";
    }
  }
  // At most 4000 * 8 = 32000 comparisons are possible; more than 20000 must have been made for the
  // test to count.
  EXPECT_GT(compared, 20000u);
}

TEST(RegexpLimits, LongInputsNeedNoDeepStack) {
  auto re = Regexp::compile("^((?:.*)(?:\\/(?:.*))*)$", false);
  ASSERT_TRUE(re);
  // The input is 1 << 20 = 1048576 characters of 'x'.
  const std::string input(1 << 20, 'x');
  std::vector<std::size_t> slots;
  ASSERT_TRUE(re->exec(input, slots).value());
  // Capture 1 must cover the whole input, from slot 2 to slot 3.
  EXPECT_EQ(slots[3] - slots[2], input.size());
}

TEST(RegexpLimits, DeepNestingIsAnErrorNotACrash) {
  // Each of these inputs must be rejected by compile, which then returns a failed result instead
  // of crashing.
  EXPECT_FALSE(Regexp::compile(std::string(100000, '(') + std::string(100000, ')'), false));
  EXPECT_FALSE(Regexp::compile(std::string(100000, '['), false));
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "(?:";
  EXPECT_FALSE(Regexp::compile(nested, false));
}

}  // namespace
