// The permission catalogue, and its agreement with the allowed-command table.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/app_context.h"

namespace {

using webshell::acl::CommandAccessPolicy;
using webshell::acl::PermissionManifest;

// Builds the application context once, on first call, from the embedded asset table, and keeps it
// in a function-local static so every test reads the same access policy; the returned reference
// stays valid for the whole run because the static owns the context.
const CommandAccessPolicy& policy() {
  static const auto ctx = corvale::build_app_context(corvale::embedded_asset_table());
  return *ctx.access_policy;
}

// Splits text on whitespace into words in their order, so a blank-separated member list can be
// compared with a stored vector; an empty string gives an empty vector and repeated blanks give no
// empty words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Expected shape of one manifest: how many of its entries start with allow-, how many do not, and
// its default group's members.
struct ManifestCase {
  const char* key;
  std::size_t allow;
  std::size_t deny;
  const char* default_members;  // blank-separated, stored order; nullptr: no default group
};

// Listed in the order the manifests container iterates, because SixteenManifestsInKeyOrder
// compares keys position by position; __app-acl__ comes first since the underscore sorts before
// lowercase letters, and notification comes before notifications since a prefix sorts first.
const ManifestCase kManifests[] = {
    {"__app-acl__", 3, 3, nullptr},
    {"core", 0, 0,
     "core:path:default core:event:default core:window:default core:webview:default "
     "core:app:default core:image:default core:resources:default core:menu:default "
     "core:tray:default"},
    {"core:app", 15, 15,
     "allow-version allow-name allow-webshell-version allow-identifier allow-bundle-type "
     "allow-register-listener allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", 4, 4, "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", 5, 5, "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu", 22, 22,
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items "
     "allow-get allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu "
     "allow-text allow-set-text allow-is-enabled allow-set-enabled allow-set-accelerator "
     "allow-set-as-windows-menu-for-nsapp allow-set-as-help-menu-for-nsapp allow-is-checked "
     "allow-set-checked allow-set-icon"},
    {"core:path", 8, 8,
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname "
     "allow-extname allow-basename allow-is-absolute"},
    {"core:resources", 1, 1, "allow-close"},
    {"core:tray", 12, 12,
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu "
     "allow-set-tooltip allow-set-title allow-set-visible allow-set-temp-dir-path "
     "allow-set-icon-as-template allow-set-icon-with-as-template "
     "allow-set-show-menu-on-left-click"},
    {"core:webview", 18, 18,
     "allow-get-all-webviews allow-webview-position allow-webview-size "
     "allow-internal-toggle-devtools"},
    {"core:window", 78, 78,
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position "
     "allow-inner-size allow-outer-size allow-is-fullscreen allow-is-minimized "
     "allow-is-maximized allow-is-focused allow-is-decorated allow-is-resizable "
     "allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
     "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
     "allow-is-always-on-top allow-activity-name allow-scene-identifier "
     "allow-internal-toggle-maximize"},
    {"notification", 16, 16,
     "allow-is-permission-granted allow-request-permission allow-notify "
     "allow-register-action-types allow-register-listener allow-cancel allow-get-pending "
     "allow-remove-active allow-get-active allow-check-permissions allow-show allow-batch "
     "allow-list-channels allow-delete-channel allow-create-channel allow-permission-state"},
    {"notifications", 25, 25,
     "allow-is-permission-granted allow-request-permission "
     "allow-register-for-push-notifications allow-unregister-for-push-notifications "
     "allow-notify allow-register-action-types allow-register-listener allow-remove-listener "
     "allow-cancel allow-cancel-all allow-get-pending allow-remove-active allow-remove-all "
     "allow-get-active allow-check-permissions allow-show allow-batch allow-list-channels "
     "allow-delete-channel allow-create-channel allow-permission-state "
     "allow-set-click-listener-active allow-list-distributors allow-set-distributor "
     "allow-set-token"},
    {"opener", 4, 3, "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
    {"updater", 4, 4, "allow-check allow-download allow-install allow-download-and-install"},
    {"window-state", 3, 3, "allow-filename allow-restore-state allow-save-window-state"},
};

TEST(ContextCatalogue, SixteenManifestsInKeyOrder) {
  const auto& manifests = policy().manifests;
  ASSERT_EQ(manifests.size(), 16u);
  EXPECT_EQ(manifests.begin()->first, "__app-acl__");
  EXPECT_EQ(manifests.rbegin()->first, "window-state");
  std::size_t i = 0;
  // The index walks kManifests in step with the container, so a missing, extra or reordered key
  // shows up at its position.
  for (const auto& [key, m] : manifests) EXPECT_EQ(key, kManifests[i++].key);
}

TEST(ContextCatalogue, EntriesAndDefaultGroupsPerManifest) {
  std::size_t allow = 0, deny = 0, members = 0;
  for (const ManifestCase& c : kManifests) {
    SCOPED_TRACE(c.key);
    // at throws when a listed key is missing, which fails the test instead of reading an absent
    // manifest.
    const PermissionManifest& m = policy().manifests.at(c.key);
    std::size_t a = 0, d = 0;
    for (const auto& [id, e] : m.permissions) {
      // Each entry is stored under its own identifier, so the lookup key and the entry's field
      // cannot disagree.
      EXPECT_EQ(id, e.identifier);
      (id.starts_with("allow-") ? a : d)++;
    }
    // Anything not starting with allow- counts as deny; opener is the one case where the counts
    // differ, 4 against 3, because allow-default-urls has no deny twin.
    EXPECT_EQ(a, c.allow);
    EXPECT_EQ(d, c.deny);
    allow += a;
    deny += d;
    // No manifest carries named groups or a scope schema; only the default group is checked
    // further.
    EXPECT_TRUE(m.groups.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
    if (c.default_members == nullptr) {
      EXPECT_FALSE(m.default_group.has_value());
      continue;
    }
    ASSERT_TRUE(m.default_group.has_value());
    EXPECT_EQ(m.default_group->identifier, "default");
    EXPECT_EQ(m.default_group->description, "");
    // The members must match in stored order, not just as a set.
    EXPECT_EQ(m.default_group->members, words(c.default_members));
    members += m.default_group->members.size();
  }
  // Totals across all sixteen: allows 3+0+15+4+5+22+8+1+12+18+78+16+25+4+4+3 = 218; denies are one
  // fewer, 217, from opener's missing deny-default-urls; default members add up to 152.
  EXPECT_EQ(allow, 218u);
  EXPECT_EQ(deny, 217u);
  EXPECT_EQ(members, 152u);
}

TEST(ContextCatalogue, EveryEntryButDefaultUrlsFollowsTheIdentifierRule) {
  for (const auto& [key, m] : policy().manifests) {
    for (const auto& [id, e] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_FALSE(e.description.has_value());
      EXPECT_FALSE(e.target_platforms.has_value());
      EXPECT_FALSE(e.version.has_value());
      EXPECT_FALSE(e.scope_deny.has_value());
      // allow-default-urls is the scope-only entry, checked in its own test, so it is exempt from
      // the command and twin rules below.
      if (id == "allow-default-urls") continue;
      EXPECT_FALSE(e.scope_allow.has_value());
      const bool allow = id.starts_with("allow-");
      // The command is the identifier after its 6-character allow- or 5-character deny- prefix,
      // with dashes turned to underscores; for example deny-emit-to gives emit_to.
      std::string command = id.substr(allow ? 6 : 5);
      std::ranges::replace(command, '-', '_');
      // An allow entry lists exactly its one command as allowed and nothing as denied; a deny
      // entry the reverse.
      EXPECT_EQ(e.allowed_commands, allow ? std::vector{command} : std::vector<std::string>{});
      EXPECT_EQ(e.denied_commands, allow ? std::vector<std::string>{} : std::vector{command});
      // Every permission but the scope one has its twin.
      const std::string twin = (allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5);
      // The twin keeps the suffix and swaps the prefix, so deny-emit-to must sit beside
      // allow-emit-to in the same manifest.
      EXPECT_TRUE(m.permissions.contains(twin));
    }
  }
}

TEST(ContextCatalogue, DefaultUrlsAndTheFrameworkVersionQuery) {
  const auto& opener = policy().manifests.at("opener");
  // Four allow and three deny entries; the count is 7 because deny-default-urls is absent.
  EXPECT_EQ(opener.permissions.size(), 7u);
  EXPECT_FALSE(opener.permissions.contains("deny-default-urls"));
  // This entry grants no commands; its effect lies only in its scope list.
  const auto& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  ASSERT_EQ(urls.scope_allow->size(), 4u);
  // Each scope object holds a single url member, and the four must come in this order.
  const char* expected[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& object = (*urls.scope_allow)[i];
    ASSERT_TRUE(object.is_object());
    EXPECT_EQ(object.size(), 1u);
    // value falls back to the empty default when url is missing, which then fails against the
    // expected pattern.
    EXPECT_EQ(object.value("url", ""), expected[i]);
  }
  const auto& app = policy().manifests.at("core:app").permissions;
  EXPECT_EQ(app.at("allow-webshell-version").allowed_commands,
            std::vector<std::string>{"webshell_version"});
  EXPECT_EQ(app.at("deny-webshell-version").denied_commands,
            std::vector<std::string>{"webshell_version"});
  // The allowed table names a command as plugin:, the manifest key without core:, a bar and the
  // command, so core:app's webshell_version appears as plugin:app|webshell_version.
  EXPECT_TRUE(policy().allowed.contains("plugin:app|webshell_version"));
}

TEST(ContextCatalogue, CoreGathersManifestsThatHaveDefaultGroups) {
  const auto& core = policy().manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  for (const std::string& member : core.default_group->members) {
    // Members have the form key:default; cutting at the last colon keeps colons inside the key, so
    // core:path:default yields core:path.
    const auto colon = member.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(member.substr(colon + 1), "default");
    const auto& other = policy().manifests.at(member.substr(0, colon));
    // Each manifest that core gathers must have a default group of its own, since expanding core
    // follows each member into that group.
    EXPECT_TRUE(other.default_group.has_value()) << member;
  }
}

// The allowed table is exactly what the capability sets' permissions allow: the core default
// group expanded, the notification and opener default groups, the badge count, and the
// program's own three.
TEST(ContextCatalogue, AllowedTableAgreesWithTheFiveSources) {
  const auto& manifests = policy().manifests;
  std::set<std::string> expected;
  // Adds each allowed command of one entry under the allowed table's naming: no prefix for
  // __app-acl__, otherwise plugin:, the key minus any core: and a bar; core:window's
  // allow-set-badge-count adds plugin:window|set_badge_count.
  auto add_permission = [&](const std::string& key, const std::string& id) {
    std::string prefix =
        key == "__app-acl__" ? "" : "plugin:" + key.substr(key.starts_with("core:") ? 5 : 0) + "|";
    for (const auto& c : manifests.at(key).permissions.at(id).allowed_commands)
      expected.insert(prefix + c);
  };
  // Dereferences the default group, so it is only called with keys known to have one.
  auto add_default_group = [&](const std::string& key) {
    for (const auto& member : manifests.at(key).default_group->members) add_permission(key, member);
  };
  // Expands core's default group one level: each member key:default becomes that manifest's own
  // default group.
  for (const auto& member : manifests.at("core").default_group->members) {
    add_default_group(member.substr(0, member.rfind(':')));
  }
  add_default_group("notification");
  add_default_group("notifications");
  // allow-default-urls adds nothing because its allowed_commands list is empty, so opener
  // contributes two commands.
  add_default_group("opener");
  add_permission("core:window", "allow-set-badge-count");
  for (const char* id : {"allow-desktop-update-restart", "allow-desktop-update-retry",
                         "allow-desktop-update-status"}) {
    add_permission("__app-acl__", id);
  }
  std::set<std::string> actual;
  // Only the table's names are compared; the grants stored with each name are ignored.
  for (const auto& [name, grants] : policy().allowed) actual.insert(name);
  EXPECT_EQ(actual, expected);
  // 92 core commands (8+4+5+22+8+1+12+4+28) plus 16 notification, 25 notifications, 2 opener, 1
  // badge count and 3 program commands give 139; each source has its own prefix, so no command is
  // counted twice.
  EXPECT_EQ(expected.size(), 139u);
}

}  // namespace
