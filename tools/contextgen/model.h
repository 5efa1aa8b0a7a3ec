// contextgen's records: the configuration as read from the context folder, and the access
// policy resolved from its capability sets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "webshell/base/json.h"

namespace contextgen {

using webshell::Json;

// The values that differ between a release build and a test build.
struct BuildValues {
  std::string service_url;
  std::string update_endpoint;
  std::string update_pubkey;
  std::string service_origin;  // derived from service_url
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<Json> scope_allow;  // arrays
  std::optional<Json> scope_deny;
};

struct Group {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct Manifest {
  std::string key;
  std::optional<Group> default_group;
  std::map<std::string, Permission> permissions;
};

// A permission named in a capability set, with the scope it attaches to its command.
struct PermissionRef {
  std::string reference;
  std::optional<Json> allow;  // arrays; present only in the object form
  std::optional<Json> deny;
};

struct Capability {
  std::string identifier;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<PermissionRef> permissions;
};

struct Grant {
  bool remote = false;
  std::string url_pattern;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::uint64_t scope_id = 0;  // 0: none
};

struct Scope {
  std::uint64_t id = 0;
  Json allow = Json::array();
  Json deny = Json::array();
};

struct ResolvedPolicy {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::vector<Scope> scopes;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// plugins.json's one entry, "updater": the feed's manifest addresses and the public key.
struct UpdateFeed {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Context {
  Json identity;  // identity.json
  Json bundle;    // bundle.json
  Json security;  // security.json
  Json plugins;   // plugins.json, placeholders replaced
  std::optional<UpdateFeed> update_feed;
  std::string content_policy;
  std::string dev_content_policy;
  std::vector<std::string> capability_names;
  std::map<std::string, Manifest> manifests;
  std::vector<Capability> capabilities;  // in capability_names order
  Icon window_icon;
  ResolvedPolicy policy;
};

}  // namespace contextgen
