/*
 * Sends requests through serve_local_request against the embedded table. It checks which document
 * comes back, its type and whether it has a policy header. It also checks that the policy gains
 * the script hash and a fresh style nonce per response, that a damaged table falls back or answers
 * with an error, and that hostile or random paths only ever get a table document.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <array>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "context/assets/asset_table.h"
#include "tests/webshell/assets/dist_files.h"
#include "webshell/assets/assets.h"
#include "webshell/assets/content_policy.h"

namespace corvale {
namespace {

using testing::read_dist_file;
using webshell::LocalResponse;
using webshell::serve_local_request;

// Policy template given to every request; it has seven directives.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src https://corvale.cloud; base-uri 'none'; form-action 'none'";

std::string script_hash() {
  return std::string(embedded_asset_table().script_hashes[0].source);
}

// The sources of one directive of a policy header, or nothing when it is absent.
std::optional<std::vector<std::string>> directive(const std::string& header,
                                                  std::string_view name) {
  for (const auto& d : webshell::parse_content_policy(header)) {
    if (d.name == name) return d.sources;
  }
  return std::nullopt;
}

// The one style nonce of an offline-page answer: the number in its style element.
std::string style_nonce_in_page(const std::string& body) {
  std::smatch m;
  const std::regex style("<style nonce=\"([0-9]+)\">");
  return std::regex_search(body, m, style) ? m[1].str() : "";
}

enum class Doc { kOffline, kScript, kPlaceholder, kOther };

// Which document of the pages folder the answer carries.
Doc served_document(const LocalResponse& r) {
  if (r.body == read_dist_file("offline.js")) return Doc::kScript;
  if (r.body == read_dist_file("index.html")) return Doc::kPlaceholder;
  std::string page = read_dist_file("offline.html");
  const std::string nonce = style_nonce_in_page(r.body);
  const auto at = page.find(webshell::kStyleNoncePlaceholder);
  if (!nonce.empty() && at != std::string::npos) {
    page.replace(at, webshell::kStyleNoncePlaceholder.size(), nonce);
    if (r.body == page) return Doc::kOffline;
  }
  return Doc::kOther;
}

TEST(assets_serving, ServesEachPathAsTheTableSays) {
  const AssetTable table = embedded_asset_table();
  struct Row {
    const char* url;
    Doc doc;
    const char* type;
    bool policy;
  };
  // Percent escapes are decoded before lookup, and a name without extension still reaches the
  // offline page. Wrong case, unknown names and foreign hosts fall back to index.html. Only the
  // HTML answers carry a policy header.
  const Row rows[] = {
      {"app://localhost/offline.html", Doc::kOffline, "text/html", true},
      {"app://localhost/offline.html?target=https%3A%2F%2Fcorvale.cloud%2F", Doc::kOffline,
       "text/html", true},
      {"app://localhost/offline.html#part", Doc::kOffline, "text/html", true},
      {"app://localhost/offline.html/", Doc::kOffline, "text/html", true},
      {"app://localhost/offline", Doc::kOffline, "text/html", true},
      {"app://localhost/offline?target=x", Doc::kOffline, "text/html", true},
      {"app://localhost/%6Fffline.html", Doc::kOffline, "text/html", true},
      {"app://localhost/offline.js", Doc::kScript, "text/javascript", false},
      {"app://localhost/offline.js?v=2", Doc::kScript, "text/javascript", false},
      {"app://localhost/index.html", Doc::kPlaceholder, "text/html", true},
      {"app://localhost/", Doc::kPlaceholder, "text/html", true},
      {"app://localhost", Doc::kPlaceholder, "text/html", true},
      {"app://localhost?x=1", Doc::kPlaceholder, "text/html", true},
      {"app://localhost/OFFLINE.HTML", Doc::kPlaceholder, "text/html", true},
      {"app://localhost/nothing/here", Doc::kPlaceholder, "text/html", true},
      {"app://localhost/missing.js", Doc::kPlaceholder, "text/html", true},
      {"https://corvale.cloud/offline.html", Doc::kPlaceholder, "text/html", true},
  };
  for (const Row& row : rows) {
    const LocalResponse r = serve_local_request(table, row.url, kPolicy);
    EXPECT_EQ(r.status, 200) << row.url;
    EXPECT_EQ(served_document(r), row.doc) << row.url;
    EXPECT_EQ(r.content_type, row.type) << row.url;
    EXPECT_EQ(r.content_security_policy.has_value(), row.policy) << row.url;
  }
}

TEST(assets_serving, OfflinePagePolicyCarriesTheScriptHashAndTheStyleNonce) {
  const AssetTable table = embedded_asset_table();
  const LocalResponse a = serve_local_request(table, "app://localhost/offline.html", kPolicy);
  const LocalResponse b = serve_local_request(table, "app://localhost/offline.html", kPolicy);
  ASSERT_TRUE(a.content_security_policy && b.content_security_policy);
  for (const LocalResponse* r : {&a, &b}) {
    const std::string& header = *r->content_security_policy;
    EXPECT_EQ(directive(header, "script-src"), (std::vector<std::string>{"'self'", script_hash()}));
    const std::string nonce = style_nonce_in_page(r->body);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(directive(header, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonce + "'"}));
    EXPECT_EQ(r->body.find(webshell::kStyleNoncePlaceholder), std::string::npos);
    // The rest of the policy goes out as it was written.
    EXPECT_EQ(directive(header, "connect-src"),
              (std::vector<std::string>{"https://corvale.cloud"}));
    EXPECT_EQ(directive(header, "base-uri"), (std::vector<std::string>{"'none'"}));
    // Completion adds sources but no directives, so the header still has the template's seven.
    EXPECT_EQ(webshell::parse_content_policy(header).size(), 7u);
    EXPECT_NE(header.find("; "), std::string::npos);
  }
  // Each response draws its own style nonce, so two answers for the same page differ.
  EXPECT_NE(style_nonce_in_page(a.body), style_nonce_in_page(b.body));
}

// index.html has no style placeholder, so style-src stays as written while script-src still gains
// the hash.
TEST(assets_serving, PlaceholderPolicyGainsTheScriptHashOnly) {
  const AssetTable table = embedded_asset_table();
  const LocalResponse r = serve_local_request(table, "app://localhost/", kPolicy);
  ASSERT_TRUE(r.content_security_policy);
  EXPECT_EQ(directive(*r.content_security_policy, "script-src"),
            (std::vector<std::string>{"'self'", script_hash()}));
  EXPECT_EQ(directive(*r.content_security_policy, "style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST(assets_serving, ScriptHashIsTheHashOfTheServedScript) {
  const AssetTable table = embedded_asset_table();
  const LocalResponse js = serve_local_request(table, "app://localhost/offline.js", kPolicy);
  // Recomputes the digest from the served body as hex, then turns each hex pair back into one of
  // 32 bytes for base64.
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, js.body.data(),
                                             static_cast<gssize>(js.body.size()));
  guint8 digest[32];
  for (int i = 0; i < 32; ++i) {
    digest[i] = static_cast<guint8>(g_ascii_xdigit_value(hex[2 * i]) * 16 +
                                    g_ascii_xdigit_value(hex[2 * i + 1]));
  }
  g_free(hex);
  gchar* b64 = g_base64_encode(digest, sizeof digest);
  EXPECT_EQ(script_hash(), "'sha256-" + std::string(b64) + "'");
  g_free(b64);
}

TEST(assets_serving, DamagedOfflinePageGetsThePlaceholder) {
  const AssetTable real = embedded_asset_table();
  std::array<webshell::PerfectHashEntry<StoredStream>, 3> entries;
  std::copy(real.pages.entries.begin(), real.pages.entries.end(), entries.begin());
  ASSERT_EQ(entries[0].key, "/offline.html");
  // Cutting 8 bytes makes the stream undecodable. The hash key and displacements are reused so
  // lookup still reaches the entry, and serving falls back to the placeholder.
  entries[0].value = entries[0].value.first(entries[0].value.size() - 8);
  const AssetTable damaged({real.pages.hash_key, real.pages.displacements, entries},
                           real.script_hashes, real.page_hashes);
  const LocalResponse r = serve_local_request(damaged, "app://localhost/offline.html", kPolicy);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(served_document(r), Doc::kPlaceholder);

  // Without a placeholder page, a missing name is the one error answer.
  std::array<webshell::PerfectHashEntry<StoredStream>, 3> no_index = entries;
  // Entry 2 holds "/index.html", so the fallback itself cannot be decoded. A missing name then
  // gets a 500 plain-text answer naming the decoded path, with no policy header.
  no_index[2].value = {};
  const AssetTable broken({real.pages.hash_key, real.pages.displacements, no_index},
                          real.script_hashes, real.page_hashes);
  const LocalResponse e = serve_local_request(broken, "app://localhost/some%20thing", kPolicy);
  EXPECT_EQ(e.status, 500);
  EXPECT_EQ(e.content_type, "text/plain");
  EXPECT_EQ(e.body, "asset not found: some thing");
  EXPECT_FALSE(e.content_security_policy.has_value());
}

TEST(assets_serving, HostilePathsOnlyEverGetDocumentsOfTheTable) {
  const AssetTable table = embedded_asset_table();
  // Paths that climb out, use encoded dots or slashes, embed NULs or invalid UTF-8, or run very
  // long.
  std::vector<std::string> paths = {
      "../../../../etc/passwd",
      "..%2F..%2F..%2Fetc%2Fpasswd",
      "%2e%2e/%2e%2e/etc/hostname",
      "/etc/passwd",
      "offline.html%00.png",
      std::string("offline.html\0evil", 17),
      "%ff%fe%fd",
      "%C0%AF",
      "%E2%82",
      "%",
      "%%",
      "%zz",
      "%4",
      "\xff\xfe",
      std::string(20000, 'a'),
      std::string(5000, '/'),
      "offline.html" + std::string(4000, '%'),
  };
  // A fixed seed makes the 400 random paths the same on every run.
  std::mt19937 rng(20240611);
  // The NUL is appended separately because a literal one would end the C string.
  const std::string alphabet = std::string("%./\\?#:;~ \t\r\n\x7f\xc3\xa9\xff") + '\0' + "aZ09";
  for (int i = 0; i < 400; ++i) {
    std::string p;
    const int length = static_cast<int>(rng() % 300);
    for (int k = 0; k < length; ++k) p += alphabet[rng() % alphabet.size()];
    paths.push_back(p);
  }
  for (const std::string& p : paths) {
    const LocalResponse r = serve_local_request(table, "app://localhost/" + p, kPolicy);
    EXPECT_EQ(r.status, 200) << p.substr(0, 80);
    EXPECT_NE(served_document(r), Doc::kOther) << p.substr(0, 80);
    // Every answer must contain the name text that both pages of the table carry.
    EXPECT_NE(r.body.find("Corvale"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvale
