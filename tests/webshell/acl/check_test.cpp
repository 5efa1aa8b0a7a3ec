// Who may call what: the access check and the page classification.
#include <gtest/gtest.h>

#include <string>

#include "tests/webshell/acl/fixture.h"
#include "webshell/acl/page_origin.h"
#include "webshell/bridge/dispatch.h"

namespace {

using acl_test::local;
using acl_test::release_policy;
using acl_test::remote;
using webshell::acl::check_command_access;
using webshell::acl::PageOrigin;

// A service page with a path, a query and a fragment. Next to the bare host with and without '/',
// the cases show these parts don't change the outcome.
constexpr const char* kService = "https://corvale.cloud/workspace/42?tab=files#top";
// The local offline page carries a service address in its query. It still receives only the local
// grant, so classification ignores the query.
constexpr const char* kOffline = "app://localhost/offline.html?target=https%3A%2F%2Fcorvale.cloud";

// grants is the number of grants check_command_access returns for an admitted call, and a null
// page selects kOffline.
struct Case {
  const char* name;
  const char* page;  // nullptr: the local offline page
  std::string window;
  std::size_t grants;  // 0: refused
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << " from " << (c.page ? c.page : "offline page") << " in \"" << c.window << "\"";
}

PageOrigin origin_of(const char* page) {
  // The dereference relies on every page in the tables parsing.
  return webshell::bridge::classify_page(*webshell::url::parse(page ? page : kOffline));
}

class AclCheck : public ::testing::TestWithParam<Case> {};

TEST_P(AclCheck, AdmitsExactlyTheGrantedCallers) {
  const Case& c = GetParam();
  // The same label is passed as both the window and the webview label, so each case tests both
  // pattern lists with one value.
  const auto result =
      check_command_access(release_policy(), c.name, c.window, c.window, origin_of(c.page));
  // A refusal is an empty result. An admission returns every grant that matched, which is why
  // service pages count 2.
  if (c.grants == 0) {
    EXPECT_FALSE(result.has_value());
  } else {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), c.grants);
  }
}

// "main" followed by a NUL byte, 5 chars long. The label must be compared over its full length, so
// it is refused just like "main ".
const std::string kNul("main\0", 5);

// Service pages match two remote grants and the offline page matches one local grant, which gives
// the counts 2 and 1. The desktop_update commands admit only service pages in "main".
const Case kCases[] = {
    // The program's own commands: service pages in "main" only.
    {"desktop_update_status", kService, "main", 2},
    {"desktop_update_status", "https://corvale.cloud", "main", 2},
    {"desktop_update_status", "https://corvale.cloud/", "main", 2},
    {"desktop_update_restart", kService, "main", 2},
    {"desktop_update_retry", kService, "main", 2},
    {"desktop_update_status", kService, "popup-0", 0},
    {"desktop_update_status", nullptr, "main", 0},
    {"desktop_update_retry", nullptr, "main", 0},
    // Component commands: local pages by the local grant, service pages by both remote grants.
    {"plugin:event|listen", nullptr, "main", 1},
    {"plugin:event|listen", nullptr, "popup-7", 1},
    {"plugin:event|listen", kService, "popup-7", 2},
    {"plugin:event|listen", kService, "main", 2},
    {"plugin:window|set_badge_count", kService, "main", 2},
    {"plugin:app|webshell_version", nullptr, "popup-1", 1},
    {"plugin:opener|open_url", kService, "main", 2},
    {"plugin:opener|open_url", nullptr, "main", 1},
    // Other pages get nothing: plain http on the service host, other hosts, other schemes.
    {"plugin:event|listen", "http://corvale.cloud/", "main", 0},
    {"desktop_update_status", "http://corvale.cloud/", "main", 0},
    {"plugin:event|listen", "https://example.test/", "main", 0},
    {"plugin:event|listen", "https://corvale.cloud.example.test/", "main", 0},
    {"plugin:event|listen", "https://www.corvale.cloud/", "main", 0},
    {"desktop_update_status", "https://example.test/https://corvale.cloud/", "main", 0},
    {"plugin:event|listen", "wss://corvale.cloud/", "main", 0},
    {"plugin:event|listen", "about:blank", "main", 0},
    {"plugin:event|listen", "file:///home/user/page.html", "main", 0},
    {"plugin:event|listen", "app://other/offline.html", "main", 0},
    // Window labels are matched exactly, case included; "popup-" alone matches "popup-*".
    {"plugin:event|listen", kService, "Main", 0},
    {"plugin:event|listen", kService, "main ", 0},
    {"plugin:event|listen", kService, "mainx", 0},
    {"plugin:event|listen", kService, kNul, 0},
    {"plugin:event|listen", kService, "popup-", 2},
    {"plugin:event|listen", kService, "popup", 0},
    {"plugin:event|listen", kService, "xpopup-1", 0},
    {"plugin:event|listen", kService, "Popup-1", 0},
    {"plugin:event|listen", kService, "", 0},
    {"desktop_update_status", kService, "Main", 0},
    // Names outside the table, whatever the caller.
    {"plugin:window|close", kService, "main", 0},
    {"plugin:window|close", nullptr, "main", 0},
    {"plugin:updater|check", kService, "main", 0},
    {"plugin:window-state|save_window_state", kService, "main", 0},
    {"plugin:opener|open_path", nullptr, "main", 0},
    {"Desktop_update_status", kService, "main", 0},
    {"DESKTOP_UPDATE_STATUS", kService, "main", 0},
    {"plugin:Event|listen", kService, "main", 0},
    {"plugin:event|listen ", kService, "main", 0},
    {"plugin:event|Listen", nullptr, "main", 0},
    {"", kService, "main", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, AclCheck, ::testing::ValuesIn(kCases));

TEST(AclCheckGrants, CollectedGrantsAreTheTablesInOrder) {
  const auto result = check_command_access(release_policy(), "plugin:opener|open_url", "main",
                                           "main", origin_of(kService));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)[0].origin.url_pattern_text, "https://corvale.cloud");
  EXPECT_EQ((*result)[1].origin.url_pattern_text, "https://corvale.cloud/**");
  for (const auto& g : *result) EXPECT_EQ(g.scope_id, std::optional<std::uint64_t>(1));
}

// A small policy for the rules this program's table does not exercise.
TEST(AclCheckRules, DeniedWinsAndWebViewPatternsComeFirst) {
  // A grant with one window pattern and one webview pattern, its origin left at the default. The
  // cases show that this default admits local pages and refuses a remote one.
  webshell::acl::CommandAccessPolicy policy;
  webshell::acl::CommandGrant grant;
  grant.window_patterns = {"main"};
  grant.webview_patterns = {"view-[0-9]"};
  policy.allowed["cmd"] = {grant};
  // Either list suffices: view-3 matches the webview pattern although the window is "other", and
  // "main" matches the window pattern although the webview is "elsewhere".
  EXPECT_TRUE(check_command_access(policy, "cmd", "other", "view-3", local()));
  EXPECT_TRUE(check_command_access(policy, "cmd", "main", "elsewhere", local()));
  // view-x fails [0-9] and "other" fails "main", so no pattern admits the call.
  EXPECT_FALSE(check_command_access(policy, "cmd", "other", "view-x", local()));
  EXPECT_FALSE(check_command_access(policy, "cmd", "other", "view-3", remote("https://a.test/")));
  // Any entry in denied, even an empty grant list, refuses the command although both labels match.
  policy.denied["cmd"] = {};
  EXPECT_FALSE(check_command_access(policy, "cmd", "main", "view-3", local()));
}

TEST(AclCheckRules, RemoteGrantWithoutPatternAdmitsNothing) {
  webshell::acl::CommandAccessPolicy policy;
  webshell::acl::CommandGrant grant;
  // A remote grant with no URL pattern admits neither a remote nor a local page, even though "*"
  // matches the window "main".
  grant.origin.kind = webshell::acl::CallerOrigin::Kind::kRemote;
  grant.window_patterns = {"*"};
  policy.allowed["cmd"] = {grant};
  EXPECT_FALSE(check_command_access(policy, "cmd", "main", "main", remote("https://a.test/")));
  EXPECT_FALSE(check_command_access(policy, "cmd", "main", "main", local()));
}

TEST(AclRemoteOrigin, BadPatternTextIsAnError) {
  // An unbalanced '(' makes the pattern text invalid, so remote_origin returns no value, while
  // valid text is kept verbatim.
  EXPECT_FALSE(webshell::acl::remote_origin("https://corvale.cloud/(").has_value());
  auto ok = webshell::acl::remote_origin("https://corvale.cloud");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->url_pattern_text, "https://corvale.cloud");
}

struct OriginCase {
  const char* page;
  // local is the classification the page is expected to get.
  bool local;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
  *os << c.page;
}

class AclClassify : public ::testing::TestWithParam<OriginCase> {};

TEST_P(AclClassify, LocalOnlyForTheLocalScheme) {
  const OriginCase& c = GetParam();
  const auto url = webshell::url::parse(c.page);
  ASSERT_TRUE(url.has_value()) << c.page;
  // A remote classification keeps the parsed URL, which must print back unchanged.
  const PageOrigin origin = webshell::bridge::classify_page(*url);
  EXPECT_EQ(origin.kind == PageOrigin::Kind::kLocal, c.local) << c.page;
  if (!c.local) {
    ASSERT_TRUE(origin.url.has_value());
    EXPECT_EQ(origin.url->href(), url->href());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AclClassify,
                         ::testing::Values(OriginCase{"app://localhost/offline.html", true},
                                           OriginCase{"app://localhost", true},
                                           OriginCase{"app://localhost/index.html?x=1#y", true},
                                           OriginCase{"app://localhost:8080/offline.html", true},
                                           OriginCase{"app://other/offline.html", false},
                                           OriginCase{"app:/offline.html", false},
                                           OriginCase{"app:offline.html", false},
                                           OriginCase{"https://localhost/offline.html", false},
                                           OriginCase{"http://localhost/", false},
                                           OriginCase{"https://corvale.cloud/", false},
                                           OriginCase{"about:blank", false}));

TEST(AclClassifyRoots, HostlessAddressesShareTheirHostAndCustomSchemesAreLocal) {
  const std::string schemes[] = {"corvale-extra"};
  // The roots combine a hostless address, an https address with an explicit port, and one extra
  // scheme.
  webshell::acl::LocalOrigins roots{*webshell::url::parse("pages:/root"),
                                    *webshell::url::parse("https://app.test:8443/"), schemes};
  auto kind = [&](const char* page) {
    return webshell::acl::classify_page_origin(*webshell::url::parse(page), roots).kind;
  };
  EXPECT_EQ(kind("pages:/other"), PageOrigin::Kind::kLocal);
  EXPECT_EQ(kind("pages://host/x"), PageOrigin::Kind::kRemote);
  // The https root matches only with port 8443, so the default port makes the page remote.
  EXPECT_EQ(kind("https://app.test:8443/x"), PageOrigin::Kind::kLocal);
  EXPECT_EQ(kind("https://app.test/x"), PageOrigin::Kind::kRemote);
  // The extra scheme must match exactly, and one added letter makes the page remote.
  EXPECT_EQ(kind("corvale-extra://anything/x"), PageOrigin::Kind::kLocal);
  EXPECT_EQ(kind("corvale-extras://anything/x"), PageOrigin::Kind::kRemote);
}

}  // namespace
