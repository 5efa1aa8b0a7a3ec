/*
 * Tests the update feed check against the fixture's HTTPS server. Most cases serve a JSON body at
 * a route, build a checker that points there and call check_for_update, then compare either the
 * offered version or the error text. Other tests cover the order in which endpoints are tried and
 * how their statuses are handled, placeholder filling in feed addresses, the https-only rule for
 * feeds and packages (redirects included), limits on body size, nesting depth and total time, the
 * RFC 3339 date check and checker construction. A seeded random test then shows that read_manifest
 * and choose_entry answer on any document shape without throwing.
 */
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "components/updater/manifest.h"
#include "feed_fixture.h"

namespace update_test {
namespace {

using webshell::Json;
using webshell::components::check_for_update;

// The exact text expected when a manifest's platforms object holds neither of the two keys this
// platform accepts. Cases compare it in full, so any change to the message must be made here as
// well.
constexpr const char* kNoPlatforms =
    "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found in "
    "the response `platforms` object";
// The text expected when every endpoint was asked and nothing more specific was remembered. A lone
// 500 produces it, whereas a refused connection must produce some other text.
constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";

// A platform entry whose url defaults to a loopback https address. The signature is a fixed
// non-empty string, and the feed checks shown here only need it to be present.
Json entry(const std::string& url = "https://127.0.0.1/pkg.tar.gz") {
  return {{"url", url}, {"signature", "c2lnbmF0dXJl"}};
}

// Builds a manifest with a valid RFC 3339 pub_date. Its platforms hold only the app key unless the
// caller passes others.
Json manifest(const std::string& version, Json platforms = Json{{"darwin-aarch64-app", entry()}}) {
  Json m = {{"version", version}, {"notes", "n"}, {"pub_date", "2026-01-02T03:04:05Z"}};
  // A null platforms argument leaves the key out entirely, which gives a manifest that has no
  // platforms object at all.
  if (!platforms.is_null()) m["platforms"] = std::move(platforms);
  return m;
}

// One row of the table. An empty error means the check must succeed; offered then says whether an
// update is returned.
struct FeedCase {
  std::string name;
  Json body;
  std::string running;
  std::optional<std::string> offered;  // canonical version when an update is offered
  std::string error;                   // the whole error text when the check fails
};

using FeedCases = FeedTest;

// Every row reuses the single /latest.json route. The rows show the following rules. Leading v's
// are stripped: "vvv1.2.3" is offered as "1.2.3". Build metadata counts as newer than the bare
// version. A pre-release of the running version is older, but one of the next version is newer.
// The short key darwin-aarch64 is accepted when the app key is absent. Platform and field errors
// are reported even for an older version.
TEST_F(FeedCases, ManifestRulesVersionOrderAndPlatformChoice) {
  const std::vector<FeedCase> cases = {
      {"newer", manifest("0.5.2"), "0.5.1", "0.5.2", ""},
      {"same", manifest("0.5.1"), "0.5.1", std::nullopt, ""},
      {"older", manifest("0.4.9"), "0.5.1", std::nullopt, ""},
      {"one v", manifest("v1.2.3"), "0.5.1", "1.2.3", ""},
      {"many v", manifest("vvv1.2.3"), "0.5.1", "1.2.3", ""},
      {"build metadata is newer", manifest("0.5.1+7"), "0.5.1", "0.5.1+7", ""},
      {"pre-release is older", manifest("0.5.1-beta"), "0.5.1", std::nullopt, ""},
      {"pre-release of next", manifest("0.5.2-rc.1"), "0.5.1", "0.5.2-rc.1", ""},
      {"short arch key", manifest("0.6.0", {{"darwin-aarch64", entry()}}), "0.5.1", "0.6.0", ""},
      {"other arch even when older",
       manifest("0.1.0", {{"darwin-x86_64", entry()}, {"linux-aarch64", entry()}}), "0.5.1",
       std::nullopt, kNoPlatforms},
      {"no platforms, top level",
       {{"version", "0.6.0"}, {"url", "https://127.0.0.1/p.tar.gz"}, {"signature", "c2ln"}},
       "0.5.1",
       "0.6.0",
       ""},
      {"no platforms, no url",
       {{"version", "0.6.0"}, {"signature", "c2ln"}},
       "0.5.1",
       std::nullopt,
       "the `url` field was not set on the updater response"},
      {"no platforms, no signature",
       {{"version", "0.1.0"}, {"url", "https://127.0.0.1/p.tar.gz"}},
       "0.5.1",
       std::nullopt,
       "the `signature` field was not set on the updater response"},
  };
  // SCOPED_TRACE labels any failure with the row name. Each row serves its body and then builds a
  // fresh checker for its running version.
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    serve_json("/latest.json", c.body);
    auto result = check_for_update(checker({server_->url("/latest.json")}, c.running));
    // Error rows compare the whole text, not a prefix.
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error().text;
    // The result is an expected holding an optional update. Success with an empty optional means
    // the feed was read but offers nothing newer.
    ASSERT_EQ(result->has_value(), c.offered.has_value());
    if (c.offered) {
      // Both the stored version string and the re-serialised parsed version must equal the
      // canonical form. This proves that the raw field ("v1.2.3") is not kept as it was written.
      EXPECT_EQ((*result)->version, *c.offered);
      EXPECT_EQ(webshell::semver::to_string((*result)->parsed), *c.offered);
    }
  }
}

// Each body must make the check fail with some non-empty error. "1.2" is not a full semantic
// version. A pub_date needs both the T and a zone. A broken entry under another platform's key
// fails the whole manifest, even though the key that would be chosen is well-formed.
TEST_F(FeedCases, InvalidManifestsFailTheCheck) {
  const std::vector<std::pair<std::string, Json>> invalid = {
      {"version 1.2", manifest("1.2")},
      {"version not a string", {{"version", 3}, {"url", "https://a/b"}, {"signature", "x"}}},
      {"no version", {{"url", "https://a/b"}, {"signature", "x"}}},
      {"bad pub_date",
       [] {
         Json m = manifest("0.6.0");
         m["pub_date"] = "2026-01-02 03:04";
         return m;
       }()},
      {"pub_date without zone",
       [] {
         Json m = manifest("0.6.0");
         m["pub_date"] = "2026-01-02T03:04:05";
         return m;
       }()},
      {"incomplete other platform",
       manifest("0.6.0",
                {{"darwin-aarch64-app", entry()}, {"linux-x86_64", {{"url", "https://a/b"}}}})},
      {"platform url not a string",
       manifest("0.6.0", {{"darwin-aarch64-app", {{"url", 5}, {"signature", "x"}}}})},
      {"platforms not an object", manifest("0.6.0", Json::array())},
      {"array", Json::array({1, 2})},
      {"notes not a string",
       [] {
         Json m = manifest("0.6.0");
         m["notes"] = Json::object();
         return m;
       }()},
  };
  for (const auto& [name, body] : invalid) {
    SCOPED_TRACE(name);
    serve_json("/latest.json", body);
    // Uses the default running version 0.5.1.
    auto result = check_for_update(checker({server_->url("/latest.json")}));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().text.empty());
  }
}

// The placeholders are written both literally and percent-encoded in one address, and both forms
// are filled in. The running version's "+" reaches the server as %2B. The served manifest holds
// 0.5.0, which is older, so the check succeeds with no offer.
TEST_F(FeedTest, SendsAcceptAndUserAgentAndFillsPlaceholders) {
  serve_json("/feed/darwin/aarch64/app/0.5.1%2Bb.2", manifest("0.5.0"));
  auto result = check_for_update(checker(
      {server_->url("/feed/{{target}}/%7B%7Barch%7D%7D/{{bundle_type}}/{{current_version}}")},
      "0.5.1+b.2"));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_FALSE(result->has_value());
  // The server records each request it receives, so this asserts that exactly one request was sent
  // and shows its headers.
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/feed/darwin/aarch64/app/0.5.1%2Bb.2");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].user_agent, "webshell-updater-plugin/1.0");
  // The length check pins the User-Agent to exactly 27 characters, so no suffix may be added to
  // it.
  EXPECT_EQ(seen[0].user_agent.size(), 27u);
}

// Each row lists endpoints in order and gives the number of requests that must reach the server. A
// 204 stops the check at once with no update. A 500 moves on without recording an error. A
// manifest error is kept only until a later valid manifest replaces it. A body that is not JSON
// fails the check at once, so the next endpoint is never asked.
TEST_F(FeedTest, EndpointStatusRules) {
  serve_json("/new.json", manifest("0.9.0"));
  server_->set_route("/204", {.status = 204});
  server_->set_route("/500", {.status = 500, .body = "oops"});
  serve_json("/bad.json", manifest("1.2"));
  server_->set_route("/notjson", {.status = 200, .body = "<html>"});

  struct Case {
    std::vector<std::string> paths;
    // The first character tells the three kinds apart. This works because no expected error text
    // starts with a digit.
    std::string expect;  // "none", a version, or the error text's start
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {{"/204", "/new.json"}, "none", 1},        // 204 ends the check at once
      {{"/500"}, kNoValidRelease, 1},            // other statuses are not remembered
      {{"/500", "/new.json"}, "0.9.0", 2},       // ...and the next endpoint is asked
      {{"/bad.json", "/new.json"}, "0.9.0", 2},  // a valid manifest forgets the last error
      {{"/new.json", "/500"}, "0.9.0", 1},       // the first valid manifest stops the loop
      {{"/bad.json", "/500"}, "the `version` field is not a semantic version", 2},
      {{"/notjson", "/new.json"}, "error decoding response body", 1},  // fails at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.front() + " " + c.expect);
    std::vector<std::string> endpoints;
    for (const auto& p : c.paths) endpoints.push_back(server_->url(p));
    // Requests pile up on the shared server across rows, so each row counts only the requests made
    // since it began.
    std::size_t before = server_->requests().size();
    auto result = check_for_update(checker(endpoints));
    EXPECT_EQ(server_->requests().size() - before, c.requests);
    if (c.expect == "none") {
      ASSERT_TRUE(result) << result.error().text;
      EXPECT_FALSE(result->has_value());
    } else if (c.expect[0] >= '0' && c.expect[0] <= '9') {
      ASSERT_TRUE(result) << result.error().text;
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->version, c.expect);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().text.starts_with(c.expect)) << result.error().text;
    }
  }
}

// Port 1 refuses the connection. The error must then be the transport's own text, which shows that
// a connection failure is remembered in place of the generic text.
TEST_F(FeedTest, UnreachableAndUntrustedFeedsFailWithTheRememberedError) {
  // Port 1 on loopback: nobody listens there.
  auto dead = checker({"https://127.0.0.1:1/latest.json"});
  auto result = check_for_update(dead);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text, kNoValidRelease);

  // Without the test CA the server's certificate is not trusted.
  serve_json("/latest.json", manifest("0.9.0"));
  auto other = TestCa::create(root() / "other-ca");
  ASSERT_TRUE(other);
  // Pointing SSL_CERT_FILE at a different CA means the server's chain no longer verifies, so the
  // check must fail with a certificate error.
  setenv("SSL_CERT_FILE", other->ca_cert.c_str(), 1);
  result = check_for_update(checker({server_->url("/latest.json")}));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("certificate"), std::string::npos) << result.error().text;
}

// A plain-http server serves the same manifest and a package. Routes on the https server redirect
// to https (301), to http (302) and, for the package, to http (307).
TEST_F(FeedTest, FeedAndPackageComeOnlyOverHttpsEvenAfterARedirect) {
  auto plain = FeedServer::start_plain(root() / "plain");
  ASSERT_TRUE(plain) << plain.error().text;
  auto& http = *plain;
  http->set_route("/latest.json",
                  {.body = manifest("0.9.0").dump(), .content_type = "application/json"});
  http->set_route("/pkg.tar.gz", {.body = "package"});
  serve_json("/latest.json", manifest("0.9.0"));
  server_->set_route("/to-https", {.status = 301, .location = server_->url("/latest.json")});
  server_->set_route("/to-http", {.status = 302, .location = http->url("/latest.json")});
  server_->set_route("/pkg-to-http", {.status = 307, .location = http->url("/pkg.tar.gz")});

  // A redirect within https is followed.
  auto followed = check_for_update(checker({server_->url("/to-https")}));
  ASSERT_TRUE(followed) << followed.error().text;
  ASSERT_TRUE(followed->has_value());
  EXPECT_EQ((*followed)->version, "0.9.0");

  // One to http fails the check, as does an http endpoint; neither reaches the plain server.
  for (const std::string& endpoint : {server_->url("/to-http"), http->url("/latest.json")}) {
    SCOPED_TRACE(endpoint);
    auto refused = check_for_update(checker({endpoint}));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("only https is allowed"), std::string::npos)
        << refused.error().text;
  }
  // So does the package's.
  webshell::components::AvailableUpdate update;
  update.url = server_->url("/pkg-to-http");
  auto package = webshell::components::download_update(update);
  ASSERT_FALSE(package);
  EXPECT_NE(package.error().text.find("only https is allowed"), std::string::npos)
      << package.error().text;
  EXPECT_TRUE(http->requests().empty());
  // Four https requests are counted: /to-https and its target /latest.json, then /to-http, then
  // /pkg-to-http.
  EXPECT_EQ(server_->requests().size(), 4u);
}

TEST_F(FeedTest, HostileFeedBodiesFailCleanly) {
  // Each check uses a 1.5 s time-out on a fresh checker, and the route is replaced before every
  // call.
  auto check = [&](const Route& route) {
    server_->set_route("/latest.json", route);
    auto c = checker({server_->url("/latest.json")});
    c.timeout = std::chrono::milliseconds(1500);
    return check_for_update(c);
  };
  // Never-ending body: the total time-out ends it.
  auto start = std::chrono::steady_clock::now();
  // One byte every 10 ms with no end. Only a limit on the whole transfer ends this; a per-read
  // limit would not, because a byte keeps arriving. The 10 s bound leaves slack above the 1.5 s
  // time-out.
  auto endless = check({.status = 200,
                        .body = "[",
                        .chunk_size = 1,
                        .chunk_delay_seconds = 0.01,
                        .never_end = true});
  ASSERT_FALSE(endless);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Larger than the cap.
  auto huge = check({.status = 200, .body = "\"" + std::string(5u << 20, 'a') + "\""});
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().text.find("larger than"), std::string::npos) << huge.error().text;
  // Deep nesting.
  auto deep = check({.status = 200, .body = std::string(200000, '[') + std::string(200000, ']')});
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text.find("nested deeper"), std::string::npos) << deep.error().text;
  // A huge but valid string in a wrong-typed member.
  auto wrong =
      check({.status = 200,
             .body = Json{{"version", "0.9.0"}, {"platforms", std::string(1u << 20, 'x')}}.dump()});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "the `platforms` field is not an object");
}

// For version "1.0.0-rc.1+b", the "+" becomes %2B. Placeholders written as %7B%7B...%7D%7D are
// filled in just like the literal braces. An unknown placeholder stays in the address, but comes
// back percent-encoded because the result is the parsed address re-serialised.
TEST(FeedAddress, PlaceholdersAndAddressCheck) {
  auto version = webshell::semver::parse("1.0.0-rc.1+b").value();
  struct Case {
    std::string endpoint;
    std::string expected;  // empty: the address does not parse
  };
  const std::vector<Case> cases = {
      {"https://h/{{target}}-{{arch}}/{{bundle_type}}?v={{current_version}}",
       "https://h/darwin-aarch64/app?v=1.0.0-rc.1%2Bb"},
      {"https://h/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "https://h/darwin/1.0.0-rc.1%2Bb"},
      // Unknown placeholders stay; the address is requested in its serialised form.
      {"https://h/{{unknown}}/latest.json", "https://h/%7B%7Bunknown%7D%7D/latest.json"},
      {"not an address {{target}}", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto address = webshell::components::feed_address(c.endpoint, version);
    if (c.expected.empty()) {
      EXPECT_FALSE(address) << c.endpoint;
    } else {
      ASSERT_TRUE(address) << c.endpoint;
      EXPECT_EQ(*address, c.expected);
    }
  }
}

// Accepted forms: a lowercase t and z, 29 February in a leap year, a leap second of 60, a fraction
// with an offset, and a -00:00 offset. Rejected forms: a date alone, no zone, a space instead of
// the separator, 29 February in a common year, month 13, hour 24, an empty fraction, an offset
// without its colon, trailing text and a two-digit year.
TEST(Rfc3339, DateTimes) {
  for (const char* ok : {"2026-01-02T03:04:05Z", "2026-01-02t03:04:05z", "2024-02-29T23:59:60Z",
                         "2026-01-02T03:04:05.123456+05:30", "2026-01-02T03:04:05-00:00"}) {
    EXPECT_TRUE(webshell::components::is_rfc3339_date_time(ok)) << ok;
  }
  for (const char* bad :
       {"", "2026-01-02", "2026-01-02T03:04:05", "2026-01-02 03:04:05Z", "2023-02-29T00:00:00Z",
        "2026-13-01T00:00:00Z", "2026-01-02T24:00:00Z", "2026-01-02T03:04:05.Z",
        "2026-01-02T03:04:05+0530", "2026-01-02T03:04:05Zjunk", "26-01-02T03:04:05Z"}) {
    EXPECT_FALSE(webshell::components::is_rfc3339_date_time(bad)) << bad;
  }
}

// With no endpoints, the checker is refused. The install location is the .app folder when the
// executable lies in X.app/Contents/MacOS; otherwise it is the executable's own folder. A bare
// name with no folder has no location, and the checker is refused.
TEST(MakeUpdateChecker, ErrorsAndInstallLocation) {
  webshell::components::FeedSettings none{{}, "key"};
  auto v = webshell::semver::parse("0.5.1").value();
  auto empty = webshell::components::make_update_checker(
      none, "Corvale", v, std::chrono::seconds(1), "/opt/X.app/Contents/MacOS/x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "Updater does not have any endpoints set.");

  webshell::components::FeedSettings one{{"https://127.0.0.1/latest.json"}, "key"};
  auto bundled = webshell::components::make_update_checker(
      one, "Corvale", v, std::chrono::seconds(1), "/opt/X.app/Contents/MacOS/x");
  ASSERT_TRUE(bundled);
  EXPECT_EQ(bundled->install_location, "/opt/X.app");
  EXPECT_EQ(bundled->timeout, std::chrono::seconds(1));
  auto loose = webshell::components::make_update_checker(one, "Corvale", v, std::chrono::seconds(1),
                                                         "/usr/bin/x");
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->install_location, "/usr/bin");
  auto nowhere =
      webshell::components::make_update_checker(one, "Corvale", v, std::chrono::seconds(1), "x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text, "Failed to determine updater package extract path.");

  auto settings = webshell::components::parse_feed_settings(
      Json{{"endpoints", {"https://a/latest.json"}}, {"pubkey", "abc"}});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://a/latest.json"});
  EXPECT_EQ(settings->pubkey, "abc");
  // endpoints given as a string rather than an array fails parse_feed_settings.
  EXPECT_FALSE(
      webshell::components::parse_feed_settings(Json{{"endpoints", "x"}, {"pubkey", "k"}}));
}

}  // namespace
}  // namespace update_test

namespace update_test {
namespace {

// Random documents of every shape: read_manifest and choose_entry answer, never throw.
TEST(ManifestShapes, RandomDocumentsNeverThrow) {
  // A fixed seed makes every run generate the same 5000 documents, so any failure can be
  // reproduced.
  std::mt19937 random(20261214);
  std::function<Json(int)> value = [&](int depth) -> Json {
    // Beyond depth 3 only the scalar cases 0–4 can be picked, so nesting stays bounded. For
    // example, at depth 4, random() % 5 never reaches the array or object cases.
    switch (random() % (depth > 3 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return static_cast<int>(random() % 1000) - 500;
      case 2:
        return random() % 2 == 0;
      case 3:
        // Either a parseable version or an https address, so that some documents get past the
        // first field checks.
        return std::string(random() % 3 == 0 ? "0.9.0" : "https://127.0.0.1/p");
      case 4:
        return std::string(random() % 40, static_cast<char>('a' + random() % 26));
      case 5: {
        Json a = Json::array();
        for (unsigned i = random() % 4; i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        static const char* kKeys[] = {
            "version", "url",      "signature",      "platforms",
            "notes",   "pub_date", "darwin-aarch64", "darwin-aarch64-app"};
        Json o = Json::object();
        // Keys are drawn from the names a manifest uses. A repeated draw overwrites the earlier
        // value, so an object may hold fewer than the drawn count.
        for (unsigned i = random() % 5; i > 0; --i) o[kKeys[random() % 8]] = value(depth + 1);
        return o;
      }
    }
  };
  int valid = 0;
  for (int i = 0; i < 5000; ++i) {
    Json doc = value(0);
    // Half the time a valid version is paired with a random platforms value, which drives
    // choose_entry through many malformed platform shapes.
    if (random() % 2 == 0) doc = Json{{"version", "v1.0.0"}, {"platforms", value(1)}};
    EXPECT_NO_THROW({
      auto manifest = webshell::components::read_manifest(doc);
      if (manifest) {
        ++valid;
        (void)webshell::components::choose_entry(*manifest);
      }
      (void)webshell::components::parse_json(doc.dump());
    });
  }
  // At least one document must be read as a manifest, or choose_entry would never have been
  // exercised.
  EXPECT_GT(valid, 0);
}

}  // namespace
}  // namespace update_test
