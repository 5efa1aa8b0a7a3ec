// Building from tables that hold a bad value stops with an error naming it, never a partial
// record. The build rejects such values first; this is the start-up side of the same rule.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "context/context_builder.h"

namespace {

using namespace std::string_view_literals;
using corvale::detail::CommandRow;
using corvale::detail::ContextData;
using corvale::detail::GrantRow;

// The window-label list given to each grant row below.
constexpr std::string_view kMain[] = {"main"sv};

// Returns the message of the runtime_error the build throws, or "<no failure>", so a build that
// succeeds fails the find checks instead of ending the test abruptly.
std::string failure(const ContextData& data) {
  try {
    corvale::detail::assemble_app_context(data, nullptr);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(ContextBuilder, AVersionThatDoesNotParseStopsTheBuild) {
  ContextData data;
  // "0.5" is rejected, while "0.5.1" in the tests below builds.
  data.version = "0.5";
  EXPECT_NE(failure(data).find("package version \"0.5\" does not parse"), std::string::npos);
}

TEST(ContextBuilder, APatternThatDoesNotCompileStopsTheBuild) {
  // The unbalanced parenthesis keeps the pattern from compiling, and the message quotes the
  // pattern text.
  const GrantRow grants[] = {{true, "https://corvale.cloud/(", kMain, {}, 0}};
  const CommandRow rows[] = {{"plugin:event|listen", grants}};
  ContextData data;
  data.version = "0.5.1";
  data.allowed = rows;
  EXPECT_NE(failure(data).find("page-address pattern \"https://corvale.cloud/(\" does not compile"),
            std::string::npos);
}

TEST(ContextBuilder, SharedPatternTextsCompileOnceEachGrantOwnsItsLists) {
  const GrantRow grants[] = {{false, "", kMain, {}, 0},
                             {true, "https://corvale.cloud", kMain, {}, 0}};
  // Both commands use one grants array. The compiled pattern at index 1 compares equal across the
  // two commands, while the window lists at index 0 are separate vectors, so each grant owns its
  // list.
  const CommandRow rows[] = {{"a", grants}, {"b", grants}};
  ContextData data;
  data.version = "0.5.1";
  data.allowed = rows;
  const auto ctx = corvale::detail::assemble_app_context(data, nullptr);
  const auto& a = ctx.access_policy->allowed.at("a");
  const auto& b = ctx.access_policy->allowed.at("b");
  EXPECT_EQ(a[1].origin.url_pattern, b[1].origin.url_pattern);
  EXPECT_NE(&a[0].window_patterns, &b[0].window_patterns);
  EXPECT_EQ(a[0].window_patterns, std::vector<std::string>{"main"});
  EXPECT_TRUE(ctx.access_policy->scope_cache.empty());
  // Without the program's own manifest, the flag says so.
  EXPECT_FALSE(ctx.access_policy->app_manifest_present);
}

TEST(ContextBuilder, ConstantJsonBecomesTheSameValues) {
  using Kind = corvale::detail::JsonNode::Kind;
  using corvale::detail::JsonNode;
  // Nodes link to their children by pointer and count, and a node with a key is an object member.
  // kInteger and kNumber stay distinct, so -7 prints without a fraction, and an object or array
  // with no children becomes {} or [].
  static constexpr JsonNode kInner[] = {{.kind = Kind::kInteger, .integer = -7},
                                        {.kind = Kind::kNumber, .number = 0.5},
                                        {.kind = Kind::kNull}};
  static constexpr JsonNode kMembers[] = {
      {.kind = Kind::kString, .key = "url"sv, .text = "https://*"sv},
      {.kind = Kind::kBool, .key = "on"sv, .boolean = true},
      {.kind = Kind::kArray, .key = "list"sv, .children = kInner, .child_count = 3},
      {.kind = Kind::kObject, .key = "empty"sv},
  };
  static constexpr JsonNode kList[] = {
      {.kind = Kind::kObject, .children = kMembers, .child_count = 4}, {.kind = Kind::kArray}};
  const auto values = corvale::detail::json_values(kList);
  ASSERT_EQ(values.size(), 2u);
  // Members keep their stored order.
  EXPECT_EQ(values[0].dump(), R"({"url":"https://*","on":true,"list":[-7,0.5,null],"empty":{}})");
  EXPECT_EQ(values[1].dump(), "[]");
}

TEST(ContextBuilder, UpdaterSettingsAreTheOnlyComponentEntry) {
  constexpr std::string_view kEndpoints[] = {"https://feed.test/latest.json"sv};
  ContextData data;
  data.version = "0.5.1";
  // A present UpdateFeedRow gives plugin_settings exactly one "updater" entry, holding the
  // endpoints array and the pubkey text. After the reset, nothing else in this data adds an entry.
  data.updater_settings = corvale::detail::UpdateFeedRow{kEndpoints, "a2V5"sv};
  const auto ctx = corvale::detail::assemble_app_context(data, nullptr);
  ASSERT_EQ(ctx.config.plugin_settings.size(), 1u);
  EXPECT_EQ(ctx.config.plugin_settings.at("updater").dump(),
            R"({"endpoints":["https://feed.test/latest.json"],"pubkey":"a2V5"})");
  data.updater_settings.reset();
  EXPECT_TRUE(corvale::detail::assemble_app_context(data, nullptr).config.plugin_settings.empty());
}

}  // namespace
