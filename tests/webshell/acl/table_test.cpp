// The allowed-command table and the scopes as built.
#include <gtest/gtest.h>

#include <string>

#include "tests/webshell/acl/fixture.h"

namespace {

using acl_test::release_policy;
using webshell::acl::CallerOrigin;

// The table iterates in byte order. Because 's' (0x73) sorts below '|' (0x7C), every
// "plugin:notifications|" name must come before the first "plugin:notification|" name.
TEST(AclTable, OneHundredThirtyNineNamesInByteOrder) {
  const auto& allowed = release_policy().allowed;
  ASSERT_EQ(allowed.size(), 139u);
  EXPECT_EQ(allowed.begin()->first, "desktop_update_restart");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|title");
  std::string last_plural, first_singular;
  for (const auto& [name, grants] : allowed) {
    if (name.starts_with("plugin:notifications|")) last_plural = name;
    if (name.starts_with("plugin:notification|") && first_singular.empty()) first_singular = name;
  }
  ASSERT_FALSE(last_plural.empty());
  ASSERT_FALSE(first_singular.empty());
  bool seen_singular = false;
  for (const auto& [name, grants] : allowed) {
    // Once the first singular name has been passed, no plural name may appear.
    seen_singular |= name == first_singular;
    if (name.starts_with("plugin:notifications|")) {
      EXPECT_FALSE(seen_singular) << name;
    }
  }
}

// Names without "plugin:" are counted under the empty key. Other names are counted under the text
// between the 7-character prefix and the first '|'; for example, "plugin:window|title" has '|' at
// 13, giving substr(7, 6) = "window". The expected counts add up to 139.
TEST(AclTable, CountsPerComponent) {
  std::map<std::string, int> per_component;
  for (const auto& [name, grants] : release_policy().allowed) {
    if (!name.starts_with("plugin:")) {
      per_component[""]++;
      continue;
    }
    per_component[name.substr(7, name.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {{"", 3},
                                               {"app", 8},
                                               {"event", 4},
                                               {"image", 5},
                                               {"menu", 22},
                                               {"notifications", 25},
                                               {"notification", 16},
                                               {"opener", 2},
                                               {"path", 8},
                                               {"resources", 1},
                                               {"tray", 12},
                                               {"webview", 4},
                                               {"window", 29}};
  EXPECT_EQ(per_component, expected);
  // Names in this list stay out of the table even though their components are present.
  for (const char* absent :
       {"plugin:window|close", "plugin:updater|check", "plugin:window-state|save_window_state",
        "plugin:opener|open_path", "plugin:app|app_hide", "plugin:webview|print"}) {
    EXPECT_FALSE(release_policy().allowed.contains(absent)) << absent;
  }
}

// As built, the release policy has no denied or global tables and exactly one scope, id 1. That
// scope has a cache slot that is still empty, because decoding happens only on first use.
TEST(AclTable, EmptyTablesAndTheOneScope) {
  const auto& p = release_policy();
  EXPECT_TRUE(p.denied.empty());
  EXPECT_TRUE(p.global_scopes.empty());
  ASSERT_EQ(p.scopes.size(), 1u);
  EXPECT_EQ(p.scopes.begin()->first, 1u);
  ASSERT_EQ(p.scope_cache.size(), 1u);
  EXPECT_EQ(p.scope_cache.begin()->first, 1u);
  EXPECT_EQ(p.scope_cache.begin()->second->size(), 0u);
  EXPECT_EQ(p.global_scope_cache->size(), 0u);
  EXPECT_TRUE(p.app_manifest_present);

  const auto& scope = p.scopes.at(1);
  EXPECT_TRUE(scope.deny.empty());
  ASSERT_EQ(scope.allow.size(), 4u);
  const char* urls[] = {"https://*", "http://*", "mailto:*", "tel:*"};
  for (std::size_t i = 0; i < 4; ++i) {
    // Raw entries are kept as JSON and dump to the compact form {"url":"..."}.
    EXPECT_EQ(scope.allow[i].dump(), std::string(R"({"url":")") + urls[i] + "\"}");
  }
  EXPECT_EQ(corvale::open_url_scope().allow, scope.allow);
}

// There are three grant classes. Non-plugin names get two remote grants for window "main". Plugin
// names get a local grant followed by the same two remote grants, for windows "main" and
// "popup-*". Only open_url carries scope 1, and no grant lists webview patterns.
TEST(AclTable, GrantsOfTheThreeClasses) {
  const auto& allowed = release_policy().allowed;
  const std::vector<std::string> both = {"main", "popup-*"};
  for (const auto& [name, grants] : allowed) {
    SCOPED_TRACE(name);
    for (const auto& g : grants) EXPECT_TRUE(g.webview_patterns.empty());
    if (!name.starts_with("plugin:")) {
      ASSERT_EQ(grants.size(), 2u);
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(grants[i].origin.kind, CallerOrigin::Kind::kRemote);
        EXPECT_EQ(grants[i].window_patterns, std::vector<std::string>{"main"});
        EXPECT_FALSE(grants[i].scope_id.has_value());
      }
      EXPECT_EQ(grants[0].origin.url_pattern_text, "https://corvale.cloud");
      EXPECT_EQ(grants[1].origin.url_pattern_text, "https://corvale.cloud/**");
      continue;
    }
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].origin.kind, CallerOrigin::Kind::kLocal);
    // The local grant has no compiled URL pattern, while every remote grant has one.
    EXPECT_EQ(grants[0].origin.url_pattern, nullptr);
    EXPECT_EQ(grants[1].origin.url_pattern_text, "https://corvale.cloud");
    EXPECT_EQ(grants[2].origin.url_pattern_text, "https://corvale.cloud/**");
    for (const auto& g : grants) {
      EXPECT_EQ(g.window_patterns, both);
      if (g.origin.kind == CallerOrigin::Kind::kRemote) {
        EXPECT_NE(g.origin.url_pattern, nullptr);
      }
      if (name == "plugin:opener|open_url") {
        EXPECT_EQ(g.scope_id, std::optional<std::uint64_t>(1));
      } else {
        EXPECT_FALSE(g.scope_id.has_value());
      }
    }
  }
}

TEST(AclTable, RemotePatternsFollowTheWideningRule) {
  const auto& grants = release_policy().allowed.at("plugin:event|listen");
  const auto& origin_only = *grants[1].origin.url_pattern;
  const auto& with_path = *grants[2].origin.url_pattern;
  EXPECT_EQ(origin_only.pathname(), "*");
  EXPECT_EQ(origin_only.search(), "*");
  EXPECT_EQ(origin_only.hash(), "*");
  EXPECT_EQ(with_path.pathname(), "/**");
  EXPECT_EQ(with_path.search(), "*");
  EXPECT_EQ(with_path.hash(), "*");
}

}  // namespace
