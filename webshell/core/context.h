// The record from which the shell builds the application: built-in configuration, identity,
// icon, access policy and embedded pages. Built once at start-up and never changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/acl/policy.h"
#include "webshell/assets/assets.h"
#include "webshell/base/json.h"
#include "webshell/semver/semver.h"

namespace webshell {

struct BuiltInConfig {
  std::optional<std::string> app_name;
  std::optional<std::string> app_version;
  std::string bundle_id;
  std::optional<std::string> content_policy;
  std::optional<std::string> dev_content_policy;
  std::vector<std::string> capability_names;
  bool macos_private_interfaces = false;
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> min_macos_version;
  std::optional<std::string> bundle_publisher;
  std::optional<std::string> bundle_copyright;
  // Component name to its settings; handed to that component when the application is built.
  std::map<std::string, Json> plugin_settings;
};

struct PackageIdentity {
  std::string display_name;
  semver::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Raw RGBA image, rows top-down, not premultiplied; the pixels stay in constant data.
struct DefaultWindowIcon {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  BuiltInConfig config;
  std::unique_ptr<AssetSource> assets;
  std::optional<DefaultWindowIcon> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  PackageIdentity package_identity;
  std::shared_ptr<acl::CommandAccessPolicy> access_policy;
  std::optional<std::vector<std::string>> page_api_scripts;
};

}  // namespace webshell
