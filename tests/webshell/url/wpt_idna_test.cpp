// WPT IdnaTestV2.json and toascii.json through the host parser and the host setters.
#include <gtest/gtest.h>

#include <string>

#include "webshell/url/url.h"
#include "wpt_data.h"

namespace {

using url_test::text;
using webshell::url::Url;

// The system's ICU 72 carries the UTS #46 tables of Unicode 15.0; the data follows later
// tables. A case that expects success and holds one of these code points is skipped.
struct NewerTable {
  char32_t first;
  char32_t last;
  const char* reason;
};
constexpr NewerTable kNewerTables[] = {
    {U'\u10A0', U'\u10C5', "Georgian capitals map to lower case since UTS #46 15.1"},
    {U'\u10C7', U'\u10C7', "Georgian capital maps to lower case since UTS #46 15.1"},
    {U'\u10CD', U'\u10CD', "Georgian capital maps to lower case since UTS #46 15.1"},
    {U'\u1E9E', U'\u1E9E', "capital sharp s maps to U+00DF since UTS #46 16.0"},
    {U'\u2132', U'\u2132', "maps to U+214E since UTS #46 16.0"},
    {U'\u2183', U'\u2183', "maps to U+2184 since UTS #46 16.0"},
    {U'\u04C0', U'\u04C0', "maps to U+04CF since UTS #46 16.0"},
    {U'\u115F', U'\u1160', "Hangul fillers are ignored since UTS #46 16.0"},
    {U'\uFFA0', U'\uFFA0', "half-width Hangul filler is ignored since UTS #46 16.0"},
    {U'\u17B4', U'\u17B4', "ignored since UTS #46 16.0"},
    {U'\U0001D175', U'\U0001D175', "ignored since UTS #46 16.0"},
    {U'\U0002F868', U'\U0002F868', "CJK compatibility ideograph mapped since UTS #46 16.0"},
    {U'\U0002F874', U'\U0002F874', "CJK compatibility ideograph mapped since UTS #46 16.0"},
    {U'\U0002F91F', U'\U0002F91F', "CJK compatibility ideograph mapped since UTS #46 16.0"},
    {U'\U0002F95F', U'\U0002F95F', "CJK compatibility ideograph mapped since UTS #46 16.0"},
    {U'\U0002F9BF', U'\U0002F9BF', "CJK compatibility ideograph mapped since UTS #46 16.0"},
};

// Single cases, by input.
struct Skip {
  const char* input;
  const char* reason;
};
constexpr Skip kSkips[] = {
    // ICU 72 holds the all-digit label of a Bidi domain name to RFC 5893 rule 1; the data
    // follows the later reading that accepts it.
    {"1.\u064A", "Bidi rule on an all-digit label"},
};

char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool skipped(const std::string& input, const nlohmann::json& output) {
  for (const Skip& s : kSkips)
    if (input == s.input) return true;
  if (output.is_null()) return false;
  for (std::size_t i = 0; i < input.size();) {
    const char32_t cp = next_code_point(input, i);
    for (const NewerTable& t : kNewerTables)
      if (cp >= t.first && cp <= t.last) return true;
  }
  return false;
}

// As the WPT harness does: characters that would end the host are percent-encoded.
std::string escape_host_enders(const std::string& input) {
  std::string out;
  for (char c : input) {
    switch (c) {
      case ':':
        out += "%3A";
        break;
      case '/':
        out += "%2F";
        break;
      case '?':
        out += "%3F";
        break;
      case '#':
        out += "%23";
        break;
      case '\\':
        out += "%5C";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Parses "https://" + host + "/x" and checks host and hostname against `output` (null: failure).
std::string check_host(const std::string& host, const nlohmann::json& output) {
  const auto url = webshell::url::parse("https://" + host + "/x");
  if (output.is_null()) return url ? "parsed with host " + url->hostname() : "";
  if (!url) return "failed";
  const std::string expected = output.get<std::string>();
  if (url->hostname() != expected) return "hostname is \"" + url->hostname() + "\"";
  if (url->host_and_port() != expected) return "host is \"" + url->host_and_port() + "\"";
  return "";
}

TEST(url_wpt, IdnaTestV2) {
  const auto cases = url_test::wpt_cases("IdnaTestV2.json");
  ASSERT_EQ(cases.size(), 2622u) << "cannot read " << url_test::wpt_dir() / "IdnaTestV2.json";
  url_test::Tally tally;
  for (const auto& c : cases) {
    const std::string input = text(c, "input");
    if (input.empty() ||
        skipped(input, c["output"])) {  // the harness skips the empty input as well
      tally.skip();
      continue;
    }
    const std::string wrong = check_host(escape_host_enders(input), c["output"]);
    if (wrong.empty())
      tally.pass();
    else
      tally.fail(wrong + ": " + c.dump());
  }
  tally.print("wpt-idna");
  EXPECT_EQ(tally.failed, 0);
}

TEST(url_wpt, ToAscii) {
  const auto cases = url_test::wpt_cases("toascii.json");
  ASSERT_EQ(cases.size(), 47u) << "cannot read " << url_test::wpt_dir() / "toascii.json";
  url_test::Tally tally;
  for (const auto& c : cases) {
    const std::string input = text(c, "input");
    const auto& output = c["output"];
    if (skipped(input, output)) {
      tally.skip();
      continue;
    }
    std::string wrong = check_host(input, output);
    // The setters keep the old host when the new one fails.
    for (const bool whole_host : {true, false}) {
      if (!wrong.empty()) break;
      Url url = *webshell::url::parse("https://x/x");
      if (whole_host)
        url.set_host(input);
      else
        url.set_hostname(input);
      const std::string expected = output.is_null() ? "x" : output.get<std::string>();
      if (url.hostname() != expected)
        wrong = std::string(whole_host ? "host" : "hostname") + " setter gave \"" + url.hostname() +
                "\"";
    }
    if (wrong.empty())
      tally.pass();
    else
      tally.fail(wrong + ": " + c.dump());
  }
  tally.print("wpt-toascii");
  EXPECT_EQ(tally.failed, 0);
}

}  // namespace
