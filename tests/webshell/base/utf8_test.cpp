/*
 * Checks the UTF-8 helpers: decode reads one code point at an offset, repair rewrites text,
 * is_valid tests it, and append encodes a code point. Ill-formed input decodes to U+FFFD with the
 * length of its maximal subpart, the longest prefix that could still begin a valid sequence. So a
 * sequence cut short counts all its bytes, while a bad lead byte or a bad second byte counts one.
 */
#include "webshell/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace webshell::utf8 {
namespace {

TEST(BaseUtf8, DecodeTable) {
  struct Case {
    std::string text;
    char32_t value;
    std::size_t length;
    bool well_formed;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},              // a lone continuation byte
      {"\xC0\x80", 0xFFFD, 1, false},          // overlong lead
      {"\xE0\x80\x80", 0xFFFD, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xE2\x82", 0xFFFD, 2, false},          // cut short: the maximal subpart
      {"\xF0\x9F\x98x", 0xFFFD, 3, false},
      {"\xF5", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    CodePoint cp = decode(c.text, 0);
    EXPECT_EQ(cp.value, c.value) << c.text;
    EXPECT_EQ(cp.length, c.length) << c.text;
    EXPECT_EQ(cp.well_formed, c.well_formed) << c.text;
  }
}

TEST(BaseUtf8, RepairReplacesEachMaximalSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD stays one
      {"", ""},
  };
  // The surrogate gives three replacements because its second byte is already invalid after that
  // lead, so each byte is a subpart of length one; is_valid must be true exactly when repair
  // changes nothing.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(repair(in), out) << in;
    EXPECT_EQ(is_valid(in), in == out) << in;
  }
}

TEST(BaseUtf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) append(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace webshell::utf8
