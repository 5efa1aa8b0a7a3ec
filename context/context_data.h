// The built-in configuration as constant tables. contextgen writes these tables from the JSON
// files of this folder at build time; build_app_context builds the AppContext from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvale::detail {

using TextList = std::span<const std::string_view>;

struct PermissionRow {
  std::string_view identifier;
  TextList allowed_commands;
  TextList denied_commands;
  std::optional<std::string_view> scope_allow_json;  // a JSON array
  std::optional<std::string_view> scope_deny_json;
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
  std::string_view allow_json;  // JSON arrays
  std::string_view deny_json;
};

struct SettingRow {
  std::string_view component;
  std::string_view json;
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
  std::span<const SettingRow> plugin_settings;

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
