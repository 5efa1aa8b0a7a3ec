#include <gtest/gtest.h>

#include <string>

#include "webshell/url/url.h"
#include "webshell/urlpattern/urlpattern.h"

namespace {

using webshell::urlpattern::compile_remote_pattern;
using webshell::urlpattern::UrlPattern;

const char* const kServicePatterns[] = {"https://corvale.cloud", "https://corvale.cloud/**"};

TEST(RemotePattern, CompilesTheServicePatternsByThePolicyRule) {
  auto origin = compile_remote_pattern(kServicePatterns[0]);
  ASSERT_TRUE(origin) << origin.error().text;
  EXPECT_EQ(origin->protocol(), "https");
  EXPECT_EQ(origin->hostname(), "corvale.cloud");
  EXPECT_EQ(origin->port(), "");
  EXPECT_EQ(origin->pathname(), "*");
  EXPECT_EQ(origin->search(), "*");
  EXPECT_EQ(origin->hash(), "*");
  EXPECT_FALSE(origin->has_regexp_groups());

  auto everything = compile_remote_pattern(kServicePatterns[1]);
  ASSERT_TRUE(everything) << everything.error().text;
  EXPECT_EQ(everything->pathname(), "/**");
  EXPECT_EQ(everything->search(), "*");
  EXPECT_EQ(everything->hash(), "*");
}

TEST(RemotePattern, WidensOnlyAbsentEmptyOrRootComponents) {
  const struct {
    const char* text;
    const char* pathname;
    const char* search;
    const char* hash;
  } cases[] = {
      {"https://corvale.cloud/", "*", "*", "*"},
      {"https://corvale.cloud/app", "/app", "*", "*"},
      {"https://corvale.cloud/app\\?x=1", "/app", "x=1", "*"},
      {"https://corvale.cloud/app\\?x=1#top", "/app", "x=1", "top"},
      {"https://corvale.cloud/\\?#", "*", "*", "*"},
  };
  for (const auto& c : cases) {
    auto p = compile_remote_pattern(c.text);
    ASSERT_TRUE(p) << c.text << ": " << p.error().text;
    EXPECT_EQ(p->pathname(), c.pathname) << c.text;
    EXPECT_EQ(p->search(), c.search) << c.text;
    EXPECT_EQ(p->hash(), c.hash) << c.text;
  }
}

TEST(RemotePattern, RejectsTextThatIsNoPattern) {
  for (const char* text : {"https://corvale.cloud/:id/:id", "https://(corvale", "https://bad host",
                           "https://corvale.cloud:99999"}) {
    EXPECT_FALSE(compile_remote_pattern(text)) << text;
  }
}

struct AddressCase {
  const char* address;
  bool admitted;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.address;
}

class ServicePatterns : public testing::TestWithParam<AddressCase> {};

TEST_P(ServicePatterns, AdmitEveryHttpsAddressOnTheServiceHostAndNothingElse) {
  const AddressCase& c = GetParam();
  for (const char* text : kServicePatterns) {
    auto pattern = compile_remote_pattern(text);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->test(c.address).value(), c.admitted) << text << " against " << c.address;
    auto parsed = webshell::url::parse(c.address);
    if (parsed) {
      EXPECT_EQ(pattern->test(*parsed).value(), c.admitted)
          << text << " against parsed " << c.address;
      EXPECT_EQ(pattern->exec(c.address).value().has_value(), c.admitted)
          << text << " " << c.address;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ServicePatterns,
    testing::Values(
        AddressCase{"https://corvale.cloud", true}, AddressCase{"https://corvale.cloud/", true},
        AddressCase{"https://corvale.cloud/app/settings", true},
        AddressCase{"https://corvale.cloud/a/b/c?x=1&y=2#frag", true},
        AddressCase{"https://corvale.cloud/?q", true},
        AddressCase{"https://corvale.cloud/#h", true},
        AddressCase{"https://corvale.cloud:443/app", true},
        AddressCase{"https://CORVALE.Cloud/App", true},
        AddressCase{"https://user:secret@corvale.cloud/", true},
        AddressCase{"https://corvale.cloud/%0A/x", true},
        // Another scheme, port or host.
        AddressCase{"http://corvale.cloud/", false}, AddressCase{"wss://corvale.cloud/", false},
        AddressCase{"https://corvale.cloud:8443/", false},
        AddressCase{"https://corvale.cloud.evil.example/", false},
        AddressCase{"https://evil.example/corvale.cloud", false},
        AddressCase{"https://sub.corvale.cloud/", false},
        AddressCase{"https://xcorvale.cloud/", false},
        AddressCase{"https://corvale.cloud./", false},
        AddressCase{"https://corvale.cloud@evil.example/", false},
        AddressCase{"https://corvale.cloud:443@evil.example/", false},
        AddressCase{"https://evil.example/?https://corvale.cloud/", false},
        AddressCase{"https://evil.example/#https://corvale.cloud/", false},
        AddressCase{"app://localhost/offline.html", false}, AddressCase{"about:blank", false},
        AddressCase{"data:text/html,https://corvale.cloud/", false},
        // Not an address at all.
        AddressCase{"", false}, AddressCase{"corvale.cloud", false},
        AddressCase{"https://", false}));

TEST(ServicePatternGroups, ExecReportsTheMatchedPath) {
  auto pattern = compile_remote_pattern("https://corvale.cloud/**");
  ASSERT_TRUE(pattern);
  auto result = pattern->exec("https://corvale.cloud/app/x?y#z").value();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pathname.input, "/app/x");
  EXPECT_EQ(result->pathname.groups.at("0"), "app/x");
  EXPECT_EQ(result->search.groups.at("0"), "y");
  EXPECT_EQ(result->hash.groups.at("0"), "z");
  EXPECT_TRUE(result->port.groups.empty());
}

TEST(UrlPatternApi, MatchesAgainstABaseAndReportsRelativePatternsWithoutOne) {
  auto relative = UrlPattern::create("/app/:page", std::string_view("https://corvale.cloud"));
  ASSERT_TRUE(relative) << relative.error().text;
  EXPECT_TRUE(relative->test("/app/settings", std::string_view("https://corvale.cloud")).value());
  EXPECT_FALSE(relative->test("/app/settings", std::string_view("https://other.example")).value());
  auto match = relative->exec("https://corvale.cloud/app/billing").value();
  ASSERT_TRUE(match);
  EXPECT_EQ(match->pathname.groups.at("page"), "billing");
  EXPECT_FALSE(UrlPattern::create("/app/:page"));
}

TEST(UrlPatternApi, IgnoreCaseAppliesToPathSearchAndHashOnly) {
  auto pattern =
      UrlPattern::create("https://corvale.cloud/App\\?Q#H", std::nullopt, {.ignore_case = true});
  ASSERT_TRUE(pattern) << pattern.error().text;
  EXPECT_TRUE(pattern->test("https://corvale.cloud/app?q#h").value());
  auto exact = UrlPattern::create("https://corvale.cloud/App");
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->test("https://corvale.cloud/app").value());
}

}  // namespace

namespace {

TEST(UrlPatternApi, ADefaultConstructedPatternMatchesNothing) {
  const webshell::urlpattern::UrlPattern empty;
  EXPECT_FALSE(empty.test("https://corvale.cloud/").value());
  EXPECT_FALSE(empty.test(webshell::urlpattern::Init{}).value());
  EXPECT_FALSE(empty.exec("https://corvale.cloud/").value());
  EXPECT_EQ(empty.pathname(), "");
  EXPECT_FALSE(empty.has_regexp_groups());
}

}  // namespace

namespace {

// Test builds serve the service from a loopback origin with a port.
TEST(RemotePattern, LoopbackOriginWithPortAdmitsOnlyThatOrigin) {
  auto pattern = webshell::urlpattern::compile_remote_pattern("http://127.0.0.1:47380");
  ASSERT_TRUE(pattern) << pattern.error().text;
  EXPECT_EQ(pattern->port(), "47380");
  EXPECT_TRUE(pattern->test("http://127.0.0.1:47380/").value());
  EXPECT_TRUE(pattern->test("http://127.0.0.1:47380/app?x#y").value());
  EXPECT_FALSE(pattern->test("http://127.0.0.1/").value());
  EXPECT_FALSE(pattern->test("http://127.0.0.1:47381/").value());
  EXPECT_FALSE(pattern->test("https://127.0.0.1:47380/").value());
  EXPECT_FALSE(pattern->test("http://localhost:47380/").value());
}

}  // namespace
