// The release context, field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "context/app_context.h"

namespace {

using corvale::build_app_context;
using corvale::embedded_asset_table;

// The release content policy in full; connect-src admits only the release service.
constexpr std::string_view kContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src https://corvale.cloud; base-uri 'none'; form-action 'none'";
// Development variant: connect-src widens to any https address and a local server on port 3000.
constexpr std::string_view kDevContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src https: http://localhost:3000; base-uri 'none'; form-action 'none'";

TEST(ContextValues, BuiltInConfig) {
  const auto ctx = build_app_context(embedded_asset_table());
  const auto& c = ctx.config;
  EXPECT_EQ(c.app_name, "Corvale");
  EXPECT_EQ(c.app_name->size(), 7u);
  EXPECT_EQ(c.app_version, "0.5.1");
  EXPECT_EQ(c.bundle_id, "com.corvale.client");
  EXPECT_EQ(c.bundle_id.size(), 18u);
  EXPECT_EQ(c.content_policy, kContentPolicy);
  EXPECT_EQ(c.dev_content_policy, kDevContentPolicy);
  EXPECT_EQ(c.dev_content_policy->size(), 172u);
  EXPECT_EQ(c.capability_names, (std::vector<std::string>{"default", "updater"}));
  EXPECT_TRUE(c.macos_private_interfaces);
  EXPECT_EQ(c.frontend_dir, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns"}));
  EXPECT_EQ(c.min_macos_version, "10.13");
  EXPECT_FALSE(c.bundle_publisher.has_value());
  EXPECT_FALSE(c.bundle_copyright.has_value());
}

TEST(ContextValues, UpdateFeedConfigIsTheOnlyComponentSetting) {
  const auto ctx = build_app_context(embedded_asset_table());
  const auto& settings = ctx.config.plugin_settings;
  // The updater is the only component with settings; the generator rejects settings for any other
  // component.
  ASSERT_EQ(settings.size(), 1u);
  const auto& feed = settings.at("updater");
  ASSERT_TRUE(feed.is_object());
  ASSERT_EQ(feed.size(), 2u);
  // Member order matters here: endpoints comes before pubkey, and the compact dump at the end
  // relies on it.
  EXPECT_EQ(feed.begin().key(), "endpoints");
  EXPECT_EQ(std::next(feed.begin()).key(), "pubkey");
  ASSERT_TRUE(feed["endpoints"].is_array());
  ASSERT_EQ(feed["endpoints"].size(), 1u);
  const std::string endpoint = feed["endpoints"][0].get<std::string>();
  EXPECT_EQ(endpoint, CORVALE_UPDATE_ENDPOINT);
  EXPECT_EQ(endpoint.size(), 94u);
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/storage/v1/object/public/desktop-releases/latest.json"));
  const std::string pubkey = feed["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey, CORVALE_UPDATE_PUBKEY);
  EXPECT_EQ(pubkey.size(), 152u);
  // The key is stored without Base64 padding characters.
  EXPECT_EQ(pubkey.find('='), std::string::npos);
  // The compact dump, with no spaces and members in stored order, must match byte for byte.
  EXPECT_EQ(feed.dump(), R"({"endpoints":[")" + endpoint + R"("],"pubkey":")" + pubkey + R"("})");
}

TEST(ContextValues, PackageIdentity) {
  const auto ctx = build_app_context(embedded_asset_table());
  const auto& id = ctx.package_identity;
  EXPECT_EQ(id.display_name, "Corvale");
  EXPECT_EQ(id.version.major, 0u);
  EXPECT_EQ(id.version.minor, 5u);
  EXPECT_EQ(id.version.patch, 1u);
  EXPECT_TRUE(id.version.pre.empty());
  EXPECT_TRUE(id.version.build.empty());
  // What the update check relies on: 0.5.1 is not older than itself, 0.5.2 is newer.
  EXPECT_EQ(id.version, *webshell::semver::parse("0.5.1"));
  EXPECT_LT(id.version, *webshell::semver::parse("0.5.2"));
  // A pre-release with the same numbers ranks below the release, so 0.5.1 is newer than
  // 0.5.1-rc.1.
  EXPECT_GT(id.version, *webshell::semver::parse("0.5.1-rc.1"));
  EXPECT_EQ(id.authors, "Corvale");
  EXPECT_EQ(id.description, "Corvale desktop app");
  EXPECT_EQ(id.description.size(), 19u);
  EXPECT_EQ(id.package_name, "corvale-desktop");
  EXPECT_EQ(id.package_name.size(), 15u);
}

TEST(ContextValues, WindowIconIsOpaqueConstantData) {
  const auto a = build_app_context(embedded_asset_table());
  const auto b = build_app_context(embedded_asset_table());
  ASSERT_TRUE(a.default_window_icon.has_value());
  const auto& icon = *a.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each gives 4096.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  // Every fourth byte from index 3 on is alpha, and each must be 255.
  for (std::size_t i = 3; i < icon.pixels.size(); i += 4) ASSERT_EQ(icon.pixels[i], 255) << i;
  // Referenced where it lies, not copied per build.
  EXPECT_EQ(icon.pixels.data(), b.default_window_icon->pixels.data());
  // A drawn icon, not a flat fill: the teal body and the white letter are both there.
  auto pixel = [&](int x, int y) {
    // Pixels are row-major with 4 bytes each: pixel (27, 16) starts at byte (16*32+27)*4 = 2156.
    const auto* p = &icon.pixels[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(27, 16), (std::array<int, 3>{0x25, 0x7a, 0x7d}));
  EXPECT_EQ(pixel(7, 16), (std::array<int, 3>{255, 255, 255}));
}

TEST(ContextValues, AbsentMembersAndOwnedAssets) {
  auto table = embedded_asset_table();
  // The list is taken before the table is moved into the context, so names and data pointers can
  // be compared afterwards.
  const auto expected = table.list_assets();
  const auto ctx = build_app_context(std::move(table));
  EXPECT_FALSE(ctx.app_icon.has_value());
  EXPECT_FALSE(ctx.page_api_scripts.has_value());
  ASSERT_NE(ctx.assets, nullptr);
  // The context keeps the table as its own type behind the pointer.
  ASSERT_NE(dynamic_cast<const corvale::AssetTable*>(ctx.assets.get()), nullptr);
  const auto listed = ctx.assets->list_assets();
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].first, expected[i].first);
    // The stored pages stay where they lie in constant data.
    EXPECT_EQ(listed[i].second.data(), expected[i].second.data());
  }
  ASSERT_NE(ctx.access_policy, nullptr);
  // The policy reports the program's own manifest as present.
  EXPECT_TRUE(ctx.access_policy->app_manifest_present);
}

TEST(ContextValues, SameRecordOnEveryBuild) {
  const auto a = build_app_context(embedded_asset_table());
  // context_thread_main must yield the same record as a direct build.
  const auto b = corvale::context_thread_main(embedded_asset_table());
  EXPECT_EQ(a.config.capability_names, b.config.capability_names);
  EXPECT_EQ(a.config.bundle_icons, b.config.bundle_icons);
  EXPECT_EQ(a.config.plugin_settings, b.config.plugin_settings);
  EXPECT_EQ(a.config.content_policy, b.config.content_policy);
  EXPECT_EQ(a.access_policy->allowed.size(), b.access_policy->allowed.size());
  // The allowed tables are compared by name only, in iteration order; the grants are not compared.
  EXPECT_TRUE(std::ranges::equal(a.access_policy->allowed, b.access_policy->allowed,
                                 [](const auto& x, const auto& y) { return x.first == y.first; }));
}

}  // namespace
