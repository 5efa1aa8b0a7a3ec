// Every case of WPT urltestdata.json through the parser and the API getters.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "webshell/url/url.h"
#include "wpt_data.h"

namespace {

using url_test::text;
using webshell::url::Url;

// Cases this build cannot pass, with the reason. Keyed by input and base.
struct Skip {
  const char* input;
  const char* reason;
};
// skipped() compares only the input, and an entry whose input is empty is passed over by its
// *s.input test.
const Skip kSkips[] = {
    {"", ""},
};

bool skipped(const std::string& input) {
  for (const Skip& s : kSkips)
    if (*s.input && input == s.input) return true;
  return false;
}

std::string describe(const nlohmann::json& c) {
  return c.dump();
}

// Compares the getters named in `expected` with the URL's.
std::string mismatch(const Url& url, const nlohmann::json& expected) {
  // Every getter is computed up front, but only keys that the case itself gives as strings are
  // compared, in this order.
  const std::pair<const char*, std::string> actual[] = {
      {"href", url.href()},
      {"protocol", url.protocol()},
      {"username", std::string(url.username())},
      {"password", std::string(url.password())},
      {"host", url.host_and_port()},
      {"hostname", url.hostname()},
      {"port", url.port_text()},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
      {"origin", url.origin()},
  };
  for (const auto& [key, value] : actual) {
    if (!expected.contains(key) || !expected[key].is_string()) continue;
    if (expected[key].get<std::string>() != value)
      return std::string(key) + " is \"" + value + "\"";
  }
  return "";
}

TEST(url_wpt, UrlTestData) {
  const auto cases = url_test::wpt_cases("urltestdata.json");
  // wpt_cases returns an empty list when the file cannot be read, so this count also catches a
  // missing data folder.
  ASSERT_EQ(cases.size(), 866u) << "cannot read " << url_test::wpt_dir() / "urltestdata.json";
  url_test::Tally tally;
  for (const auto& c : cases) {
    const std::string input = text(c, "input");
    if (skipped(input)) {
      tally.skip();
      continue;
    }
    // A base that is present but does not parse counts as a failure of the case, not as a skip.
    const bool has_base = c.contains("base") && c["base"].is_string();
    std::optional<Url> base;
    if (has_base) {
      auto parsed_base = webshell::url::parse(text(c, "base"));
      if (!parsed_base) {
        tally.fail("base does not parse: " + describe(c));
        continue;
      }
      base = *parsed_base;
    }
    const auto result = webshell::url::parse(input, base ? &*base : nullptr);
    // A failure case passes only if parsing fails. With no base, the href setter must also reject
    // the input, and the relativeTo checks must hold.
    if (c.value("failure", false)) {
      if (result) {
        tally.fail("parsed as " + result->href() + ": " + describe(c));
        continue;
      }
      if (!has_base) {
        Url target = *webshell::url::parse("https://example.test/");
        if (target.set_href(input)) {
          tally.fail("href setter accepted: " + describe(c));
          continue;
        }
        // relativeTo: the input still parses against a base of that kind.
        const std::string relative_to = text(c, "relativeTo");
        // An input that starts with "https:" gets an https base and every other input gets an http
        // base. Any non-empty relativeTo needs a successful parse against it, and "any-base" also
        // needs one against the opaque base "sc:opaque".
        const std::string_view hierarchical =
            input.starts_with("https:") ? "https://example.test/dir/" : "http://example.test/dir/";
        if (!relative_to.empty() && !webshell::url::parse(input, hierarchical)) {
          tally.fail("does not parse against a hierarchical base: " + describe(c));
          continue;
        }
        if (relative_to == "any-base" &&
            !webshell::url::parse(input, std::string_view("sc:opaque"))) {
          tally.fail("does not parse against an opaque base: " + describe(c));
          continue;
        }
      }
      // When parsing failed, the error must carry the text "Invalid URL".
      EXPECT_EQ(result ? "" : result.error().text, "Invalid URL");
      tally.pass();
      continue;
    }
    if (!result) {
      tally.fail("failed: " + describe(c));
      continue;
    }
    const std::string wrong = mismatch(*result, c);
    if (!wrong.empty()) {
      tally.fail(wrong + ": " + describe(c));
      continue;
    }
    // The serialisation parses back to itself.
    const auto again = webshell::url::parse(result->href());
    if (!again || again->href() != result->href()) {
      tally.fail("href does not round-trip: " + describe(c));
      continue;
    }
    tally.pass();
  }
  tally.print("wpt-url");
  EXPECT_EQ(tally.failed, 0);
}

}  // namespace
