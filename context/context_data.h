// The built-in configuration as constant tables. contextgen writes these tables from the JSON
// files of this folder at build time; build_app_context builds the AppContext from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvale::detail {

using TextList = std::span<const std::string_view>;

// A JSON value as constant data. Object members carry their key; a value with children
// points at them in a table of their own.
struct JsonNode {
  enum class Kind : std::uint8_t { kNull, kBool, kInteger, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string_view key;                // as a member of an object
  bool boolean = false;                // kBool
  std::int64_t integer = 0;            // kInteger
  double number = 0;                   // kNumber
  std::string_view text;               // kString
  const JsonNode* children = nullptr;  // kArray, kObject
  std::size_t child_count = 0;
};

using JsonList = std::span<const JsonNode>;  // the elements of a JSON array

struct PermissionRow {
  std::string_view identifier;
  TextList allowed_commands;
  TextList denied_commands;
  std::optional<JsonList> scope_allow;
  std::optional<JsonList> scope_deny;
};

struct ManifestRow {
  std::string_view key;
  bool has_default_group = false;
  std::string_view default_group_description;
  TextList default_group_members;              // in stored order
  std::span<const PermissionRow> permissions;  // in byte order of the identifier
};

struct GrantRow {
  bool remote = false;
  std::string_view url_pattern;  // remote only
  TextList window_patterns;
  TextList webview_patterns;
  std::uint64_t scope_id = 0;  // 0: none
};

struct CommandRow {
  std::string_view name;
  std::span<const GrantRow> grants;
};

struct ScopeRow {
  std::uint64_t id = 0;
  JsonList allow;
  JsonList deny;
};

// The update component's settings: the feed's manifest addresses and the minisign public key.
struct UpdateFeedRow {
  TextList endpoints;
  std::string_view pubkey;
};

struct ContextData {
  std::string_view app_name;
  std::string_view app_version;
  std::string_view bundle_id;
  std::string_view content_policy;
  std::string_view dev_content_policy;
  TextList capability_names;
  bool macos_private_interfaces = false;
  std::string_view frontend_dir;
  TextList bundle_icons;
  std::optional<std::string_view> min_macos_version;
  std::optional<std::string_view> bundle_publisher;
  std::optional<std::string_view> bundle_copyright;
  std::optional<UpdateFeedRow> updater_settings;

  std::string_view display_name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;

  std::span<const std::uint8_t> icon_rgba;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;

  std::span<const ManifestRow> manifests;  // in byte order of the key
  std::span<const CommandRow> allowed;     // in byte order of the name
  std::span<const CommandRow> denied;
  std::span<const ScopeRow> scopes;
};

// This build's tables (generated).
const ContextData& context_data();

}  // namespace corvale::detail
