/*
 * Unit tests for the parts of local request handling. These cover mapping request URLs to asset
 * names, lossy percent-decoding, choosing a content type, and parsing, serialising and completing
 * a content policy with nonces and hashes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "webshell/assets/content_policy.h"
#include "webshell/assets/content_type.h"
#include "webshell/assets/request_path.h"
#include "webshell/base/utf8.h"

namespace webshell {
namespace {

TEST(assets_request_path, NamesOfRequestAddresses) {
  struct Case {
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"app://localhost/offline.html?target=a#b", "offline.html"},
      {"app://localhost/offline.html#x?y", "offline.html"},
      {"app://localhost/offline.html/", "offline.html"},
      {"app://localhost/a/b//", "a/b/"},
      {"app://localhost//x", "/x"},
      {"app://localhost/", "index.html"},
      {"app://localhost", "index.html"},
      {"app://localhost?q", "index.html"},
      {"https://corvale.cloud/offline.html", "index.html"},
      {"app://other/offline.html", "index.html"},
      {"", "index.html"},
      {"app://localhost/caf%C3%A9%20menu", "café menu"},
      {"app://localhost/%2F", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(local_asset_name(c.url), c.name) << c.url;
}

TEST(assets_request_path, PercentDecodingReplacesInvalidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Malformed escapes pass through unchanged, and each invalid UTF-8 sequence becomes U+FFFD (EF
  // BF BD). A byte that breaks a sequence is then read afresh.
  const Case cases[] = {
      {"plain", "plain"},
      {"%41%62%2f", "Ab/"},
      {"%zz%4%", "%zz%4%"},
      {"%ff", "\xEF\xBF\xBD"},
      {"%C3%A9", "\xC3\xA9"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%C3x", "\xEF\xBF\xBDx"},
      {"%E2%82", "\xEF\xBF\xBD"},                  // truncated: one replacement
      {"%E2%28%A1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},  // the byte that breaks a sequence is kept
      {"%F0%9F%98x", "\xEF\xBF\xBDx"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: one per byte
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
      {"%F4%90%80%80", std::string(4, '\0')},                 // beyond U+10FFFF (set below)
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"a%00b", std::string("a\0b", 3)},
  };
  for (Case c : cases) {
    // The beyond-U+10FFFF row's expected output of four replacement characters is filled in here.
    if (c.in == "%F4%90%80%80") c.out = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
  }
  // Valid UTF-8 passes through repair unchanged.
  EXPECT_EQ(utf8::repair("ok\xE2\x80\xA6"), "ok\xE2\x80\xA6");
}

TEST(assets_content_type, SniffsHtmlThenUsesTheExtension) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* type;
  };
  // HTML is sniffed first, after leading blanks and case-insensitively, and it overrides even
  // ".js". The ".svg" row shows an SVG name keeps its type. Otherwise the extension of the last
  // path part decides, and an unknown or missing extension gives text/html.
  const Case cases[] = {
      {"offline.js", "(function () {})();", "text/javascript"},
      {"offline.js", "<!DOCTYPE html><p>", "text/html"},
      {"x.txt", "  \n\t<html>", "text/html"},
      {"x.txt", "<!-- c -->", "text/html"},
      {"x.txt", "<P>text", "text/html"},
      {"x.txt", "<pre>", "text/plain"},  // "<p" must be followed by a blank or ">"
      {"x.txt", "<html", "text/plain"},  // nothing after the tag
      {"image.svg", "<html>", "image/svg+xml"},
      {"style.css", "body{}", "text/css"},
      {"offline", "<!doctype html>", "text/html"},
      {"noext", "text", "text/html"},
      {"odd.xyz", "text", "text/html"},
      {"dir.d/file", "text", "text/html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_content_type(c.name, c.bytes), c.type) << c.name << " " << c.bytes;
  }
}

// Yields first, first+1 and so on, and never fails.
NonceSource counting_nonces(std::uint64_t first) {
  return [n = first]() mutable -> std::optional<std::uint64_t> { return n++; };
}

TEST(assets_content_policy, ParsesAndSerialises) {
  // Parsing splits on ';', trims blanks and skips empty parts. A repeated name keeps its first
  // position but takes the later sources. Serialising joins directives with "; " and sources with
  // single spaces.
  const auto d = parse_content_policy(
      "  default-src 'self' ;;script-src a  b; style-src x; script-src c\t d ;upgrade ");
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].name, "default-src");
  EXPECT_EQ(d[1].name, "script-src");
  EXPECT_EQ(d[1].sources, (std::vector<std::string>{"c", "d"}));  // the last one counts
  EXPECT_EQ(serialize_content_policy(d),
            "default-src 'self'; script-src c d; style-src x; upgrade");
  EXPECT_TRUE(parse_content_policy("").empty());
}

TEST(assets_content_policy, CompletesWithNoncesAndHashes) {
  const PolicyHash script{PolicyHash::Kind::kScript, "'sha256-S'"};
  const PolicyHash style{PolicyHash::Kind::kStyle, "'sha256-T'"};
  const std::string s(kScriptNoncePlaceholder), t(kStyleNoncePlaceholder);
  struct Case {
    std::string policy;
    std::vector<PolicyHash> hashes;
    std::string page;
    std::string header;
    std::string filled;
  };
  // Completion fills each placeholder in page order with the next nonce (7, then 8) and appends
  // 'nonce-N' to the matching directive, followed by the style hashes. A script hash goes into
  // script-src after 'self'. A missing directive is created as 'self' plus its additions, placed
  // after the existing ones.
  const Case cases[] = {
      {"default-src 'self'", {}, "<p>", "default-src 'self'", "<p>"},
      {"default-src 'none'", {script}, "", "default-src 'none'; script-src 'self' 'sha256-S'", ""},
      {"style-src 'self' 'unsafe-inline'",
       {script, style},
       "<style nonce=\"" + t + "\"><style nonce=\"" + t + "\">",
       "style-src 'self' 'unsafe-inline' 'nonce-7' 'nonce-8' 'sha256-T'; script-src 'self' "
       "'sha256-S'",
       "<style nonce=\"7\"><style nonce=\"8\">"},
      {"script-src 'none'",
       {},
       s + "|" + t,
       "script-src 'none' 'self' 'nonce-7'; style-src 'self' 'nonce-8'",
       "7|8"},
  };
  for (const Case& c : cases) {
    std::string page = c.page;
    const auto header = complete_content_policy(c.policy, c.hashes, page, counting_nonces(7));
    ASSERT_TRUE(header.has_value()) << c.policy;
    EXPECT_EQ(*header, c.header) << c.policy;
    EXPECT_EQ(page, c.filled) << c.policy;
  }
  std::string page = "<style nonce=\"" + t + "\">";
  // A nonce source that yields nothing while a placeholder still needs filling makes the whole
  // completion fail.
  EXPECT_FALSE(complete_content_policy("", {}, page, [] {
                 return std::optional<std::uint64_t>();
               }).has_value());
}

// Sixteen calls in a row must give sixteen distinct values.
TEST(assets_content_policy, SystemNoncesDiffer) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 16; ++i) {
    const auto n = system_nonce();
    ASSERT_TRUE(n.has_value());
    seen.insert(*n);
  }
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace webshell
