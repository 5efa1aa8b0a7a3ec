// Arbitrary and hostile byte strings give a URL or a failure: no crash, no exception, and no
// blow-up in time on megabyte inputs (the test's time-out catches a quadratic path).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "webshell/url/url.h"

namespace {

using webshell::url::Url;

// Exercises the parser and every setter on one input; any URL it makes must re-parse to itself.
void exercise(const std::string& input) {
  // Static, so each base is parsed once across all calls. The dereference relies on these fixed
  // texts parsing.
  static const Url base = *webshell::url::parse("https://user:pw@example.com:8080/a/b?q#f");
  static const Url opaque_base = *webshell::url::parse("sc:opaque?q");
  // Each input is parsed three ways: with no base, against a hierarchical base with credentials,
  // port, query and fragment, and against an opaque-path base. Relative input resolves differently
  // against each of them.
  for (const Url* b : {static_cast<const Url*>(nullptr), &base, &opaque_base}) {
    const auto url = webshell::url::parse(input, b);
    if (!url) continue;
    // Any URL that parse returns must be a fixed point: its href re-parses without a base to the
    // same href.
    const auto again = webshell::url::parse(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
  // The setters run in turn on one copy of base, so each works on what the earlier ones left. Only
  // the final href is checked, and it must still parse.
  Url target = base;
  target.set_protocol(input);
  target.set_username(input);
  target.set_password(input);
  target.set_host(input);
  target.set_hostname(input);
  target.set_port(input);
  target.set_pathname(input);
  target.set_search(input);
  target.set_hash(input);
  target.append_query_pair(input, input);
  const auto again = webshell::url::parse(target.href());
  ASSERT_TRUE(again) << target.href();
  (void)webshell::url::domain_to_ascii(input);
  (void)webshell::url::domain_to_ascii(input, true);
}

TEST(url_robustness, RandomByteStrings) {
  // A fixed seed makes every run draw the same 4000 inputs, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  // Bytes that steer the parser, plus any byte at all.
  std::string steering =
      ":/\\?#@[]%.-+ \t\n\r\x7f\xc3\xa9\xe2\x98\x83\xf0\x9f"
      "\xfe"
      "xn--0x1";
  // The NUL byte is appended on its own because a string literal would end at it.
  steering.push_back('\0');
  std::uniform_int_distribution<int> length(0, 80);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> steer(0, steering.size() - 1);
  const char* prefixes[] = {"",      "http://", "https://", "file://",
                            "sc://", "sc:",     "http://[", "blob:"};
  for (int i = 0; i < 4000; ++i) {
    // Prefixes cycle by index, so each scheme shape gets an equal share of the inputs.
    std::string input = prefixes[i % std::size(prefixes)];
    const int n = length(rng);
    for (int k = 0; k < n; ++k)
      input.push_back(pick(rng) == 0 ? static_cast<char>(byte(rng)) : steering[steer(rng)]);
    exercise(input);
    // An ASSERT inside exercise only returns from that function, so the fatal failure is checked
    // here and reported with the input's index.
    if (HasFatalFailure()) FAIL() << "input #" << i;
  }
}

TEST(url_robustness, LargeAndAdversarialInputs) {
  const std::size_t mb = 1 << 20;
  // repeat appends whole units until it reaches total, so the result can exceed total by less than
  // one unit.
  auto repeat = [](std::string_view unit, std::size_t total) {
    std::string s;
    s.reserve(total + unit.size());
    while (s.size() < total) s += unit;
    return s;
  };
  // Each input repeats one pattern up to a megabyte or a fraction of one. A step that is linear
  // per character stays fast, while one that rescans the input would run past the time-out.
  const std::vector<std::string> inputs = {
      "https://" + repeat("a", mb) + "/",
      "https://" + repeat("a.", mb) + "/",             // half a million labels
      "https://" + repeat("\xc3\xa4.", mb / 2) + "/",  // non-ASCII labels go through IDNA
      "https://" + repeat("xn--a.", mb / 4) + "/",
      "https://h/" + repeat("a/../", mb),
      "https://h/" + repeat("a/", mb / 2) + repeat("../", mb / 2),
      "file:///" + repeat("C|/../", mb / 2),
      "https://h/?" + repeat("\x01 \"#<>'", mb / 2),
      "https://h/#" + repeat("\xff\xfe", mb / 2),  // invalid UTF-8
      "https://" + repeat("a@", mb / 2) + "h/",
      "https://" + repeat("a:b:", mb / 2) + "@h/",
      "https://[" + repeat(":", mb / 4) + "]/",
      "https://" + repeat("0.", mb / 4) + "1/",
      "https://h:" + repeat("0", mb / 4) + "8/",
      "sc:" + repeat(" ", mb / 2) + "?x",
      "sc://" + repeat("%", mb / 2) + "/",
      repeat(std::string_view("\0", 1), mb / 4) + "https://h/" +
          repeat(std::string_view("\0", 1), mb / 4),
      repeat("\t\n\r", mb / 2),
      repeat("/", mb / 2),
  };
  for (const std::string& input : inputs) {
    exercise(input);
    if (HasFatalFailure())
      FAIL() << "input of " << input.size() << " bytes: " << input.substr(0, 40);
  }
}

}  // namespace
