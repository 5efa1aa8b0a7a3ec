// The access check on a small policy of its own, independent of the release build's policy:
// origins, window and web view globs, denial, several grants for one name, and scope keys.
#include <gtest/gtest.h>

#include <string>

#include "webshell/acl/policy.h"

namespace webshell::acl {
namespace {

CommandGrant grant(CallerOrigin origin, std::vector<std::string> windows,
                   std::vector<std::string> webviews = {},
                   std::optional<std::uint64_t> scope = std::nullopt) {
  return CommandGrant{std::move(origin), std::move(windows), std::move(webviews), scope};
}

CallerOrigin remote_pattern(std::string_view text) {
  auto origin = remote_origin(text);
  if (!origin) std::abort();
  return *origin;
}

// local pages of "main"; remote pages of example.test in "pop-*" popups; a name both allowed
// and denied; a web view grant; one name with two grants of different scopes.
const CommandAccessPolicy& fixture_policy() {
  static const CommandAccessPolicy policy = [] {
    CommandAccessPolicy p;
    p.allowed["plugin:a|local"] = {grant(local_origin(), {"main"})};
    p.allowed["plugin:a|remote"] = {grant(remote_pattern("https://*.example.test"), {"pop-*"})};
    p.allowed["plugin:a|denied"] = {grant(local_origin(), {"*"})};
    p.denied["plugin:a|denied"] = {grant(local_origin(), {"*"})};
    p.allowed["plugin:a|frame"] = {grant(local_origin(), {"nowhere"}, {"frame-?"})};
    p.allowed["plugin:a|both"] = {grant(local_origin(), {"main"}, {}, 1),
                                  grant(local_origin(), {"m*"}, {}, 2),
                                  grant(local_origin(), {"other"}, {}, 3)};
    return p;
  }();
  return policy;
}

PageOrigin remote(std::string_view address) {
  auto url = url::parse(address);
  if (!url) std::abort();
  return {PageOrigin::Kind::kRemote, *url};
}

TEST(AclEngine, AdmitsExactlyTheGrantedCallers) {
  struct Case {
    const char* name;
    const char* window;
    const char* webview;
    PageOrigin origin;
    bool admitted;
  };
  const Case cases[] = {
      {"plugin:a|local", "main", "main", {}, true},
      {"plugin:a|local", "mainx", "mainx", {}, false},  // globs match the whole label
      {"plugin:a|local", "main", "main", remote("https://a.example.test/"), false},
      {"plugin:a|remote", "pop-1", "pop-1", remote("https://a.example.test/x?y#z"), true},
      {"plugin:a|remote", "pop-1", "pop-1", remote("https://example.test/"), false},
      {"plugin:a|remote", "pop-1", "pop-1", remote("http://a.example.test/"), false},
      {"plugin:a|remote", "pop-1", "pop-1", {}, false},  // a local page is not remote
      {"plugin:a|remote", "main", "main", remote("https://a.example.test/"), false},
      {"plugin:a|denied", "main", "main", {}, false},   // denial wins over any grant
      {"plugin:a|frame", "main", "frame-1", {}, true},  // the web view's label admits it
      {"plugin:a|frame", "main", "frame-10", {}, false},
      {"plugin:a|missing", "main", "main", {}, false},
      {"plugin:a|LOCAL", "main", "main", {}, false},  // names are exact
  };
  for (const auto& c : cases) {
    auto grants = check_command_access(fixture_policy(), c.name, c.window, c.webview, c.origin);
    EXPECT_EQ(grants.has_value(), c.admitted) << c.name << " " << c.window << " " << c.webview;
  }
}

TEST(AclEngine, EveryAdmittingGrantComesBackInTableOrder) {
  auto grants = check_command_access(fixture_policy(), "plugin:a|both", "main", "main", {});
  ASSERT_TRUE(grants.has_value());
  ASSERT_EQ(grants->size(), 2u);
  EXPECT_EQ((*grants)[0].scope_id, 1u);
  EXPECT_EQ((*grants)[1].scope_id, 2u);

  grants = check_command_access(fixture_policy(), "plugin:a|both", "mx", "mx", {});
  ASSERT_TRUE(grants.has_value());
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_EQ((*grants)[0].scope_id, 2u);
}

}  // namespace
}  // namespace webshell::acl
