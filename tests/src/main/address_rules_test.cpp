/*
 * Table tests for the address rules. same_origin is true when scheme, host and port agree, with
 * the scheme's default port filled in and path, query and fragment ignored; every pair is also
 * checked the other way round. should_remember_url accepts only URLs of the start URL's origin
 * whose first path segment, with A-Z folded, is not exactly login, logout, auth or api.
 * last_url_path joins "last-url.txt" onto the data directory.
 */
#include "src/main/address_rules.h"

#include <gtest/gtest.h>

#include "tests/src/main/shell_fixture.h"

namespace corvale {
namespace {

using testing::parse_url;

struct OriginCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(ShellAddressRules, SameOriginTable) {
  // mailto, about and file pairs match despite different paths, while an unknown scheme with an
  // explicit port differs from one without, since only a known scheme's default port is filled in.
  const OriginCase cases[] = {
      {"https://corvale.cloud/a?x#y", "https://corvale.cloud/b/c?z", true},
      {"https://corvale.cloud", "https://corvale.cloud:443/", true},
      {"https://corvale.cloud", "https://corvale.cloud:8443/", false},
      {"http://corvale.cloud", "https://corvale.cloud", false},
      {"https://corvale.cloud", "https://www.corvale.cloud", false},
      {"https://CORVALE.cloud", "https://corvale.cloud", true},  // the parser lower-cases
      {"http://127.0.0.1:80/", "http://127.0.0.1/", true},
      {"mailto:a@b", "mailto:c@d", true},
      {"about:blank", "about:srcdoc", true},
      {"foo://host/a", "foo://host/b", true},
      {"foo://host:1/a", "foo://host/b", false},
      {"file:///tmp/a", "file:///etc/b", true},
      {"https://corvale.cloud", "mailto:a@corvale.cloud", false},
      {"http://[::1]:8080/", "http://[::1]:8080/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_origin(parse_url(c.a), parse_url(c.b)), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_origin(parse_url(c.b), parse_url(c.a)), c.same) << "symmetry: " << c.a;
  }
}

// Only the whole first segment is tested: "/login.html", "/logins" and "/my/login" are kept,
// "/Logout/now" and "/api/" are not. Query, fragment and percent escapes never count, and another
// scheme, host or port is refused.
TEST(ShellAddressRules, ShouldRememberTable) {
  auto start = parse_url("https://corvale.cloud");
  const std::pair<const char*, bool> cases[] = {
      {"https://corvale.cloud/login", false},
      {"https://corvale.cloud/LOGIN", false},
      {"https://corvale.cloud/Logout/now", false},
      {"https://corvale.cloud/auth/callback", false},
      {"https://corvale.cloud/API", false},
      {"https://corvale.cloud/api/", false},
      {"https://corvale.cloud/login.html", true},
      {"https://corvale.cloud/logins", true},
      {"https://corvale.cloud/my/login", true},
      {"https://corvale.cloud/", true},
      {"https://corvale.cloud", true},
      {"https://corvale.cloud/%6Cogin", true},  // nothing is decoded
      {"https://corvale.cloud/?next=login", true},
      {"https://corvale.cloud/#/login", true},
      {"https://corvale.cloud/docs?q=1#top", true},
      {"https://other.example/", false},
      {"http://corvale.cloud/", false},
      {"https://corvale.cloud:444/", false},
  };
  for (const auto& [candidate, expected] : cases) {
    EXPECT_EQ(should_remember_url(start, parse_url(candidate)), expected) << candidate;
  }
}

TEST(ShellAddressRules, NonAsciiSegmentIsNotFolded) {
  // Only A-Z fold: the dotless capital I's UTF-8 bytes stay, so the segment is not "login".
  auto start = parse_url("https://corvale.cloud");
  EXPECT_TRUE(should_remember_url(start, parse_url("https://corvale.cloud/LOG\xC4\xB0N")));
}

// With no data directory the result is nullopt, and nothing is written to stderr.
TEST(ShellAddressRules, LastUrlPathJoinsDataDirectory) {
  testing::ShellApp app;
  EXPECT_EQ(last_url_path(app.handle()), app.data_dir() / "last-url.txt");
  webshell::testing::set_data_directory(app.handle(), std::nullopt);
  testing::StderrCapture err;
  EXPECT_EQ(last_url_path(app.handle()), std::nullopt);
  EXPECT_EQ(err.take(), "");
}

}  // namespace
}  // namespace corvale
