// The command access policy: which page commands each window and page origin may call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "webshell/core/json.h"
#include "webshell/core/result.h"
#include "webshell/url/url.h"
#include "webshell/urlpattern/urlpattern.h"

namespace webshell::acl {

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::vector<std::string>> target_platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> groups;
  std::optional<Json> scope_schema;
};

struct CallerOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string url_pattern_text;                       // remote only
  std::shared_ptr<const urlpattern::UrlPattern> url_pattern;  // remote only, compiled once
};

struct CommandGrant {
  CallerOrigin origin;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

struct CommandScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// Decoded scope lists, per kind of entry that a component decodes to; filled on first use.
class DecodedScopeTable {
 public:
  DecodedScopeTable() = default;
  DecodedScopeTable(const DecodedScopeTable&) = delete;
  DecodedScopeTable& operator=(const DecodedScopeTable&) = delete;

  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<const void>> by_kind;
};

struct CommandAccessPolicy {
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, CommandScope> scopes;
  std::map<std::string, CommandScope> global_scopes;
  std::map<std::uint64_t, std::unique_ptr<DecodedScopeTable>> scope_cache;
  std::unique_ptr<DecodedScopeTable> global_scope_cache = std::make_unique<DecodedScopeTable>();
  bool app_manifest_present = false;
};

// What the shell derives for the page that sends a command.
struct PageOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::optional<url::Url> url;  // remote only
};

}  // namespace webshell::acl
