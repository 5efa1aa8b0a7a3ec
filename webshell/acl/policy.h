// The command access policy: which page commands each window and page origin may call.
// Built once from constant data and immutable from then on, except the scope caches, which lock
// themselves: any thread may read it without a lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "webshell/base/json.h"
#include "webshell/base/result.h"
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

// Which kind of page a grant admits. Remote patterns are compiled once, when the policy is built.
struct CallerOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string url_pattern_text;                               // remote only
  std::shared_ptr<const urlpattern::UrlPattern> url_pattern;  // remote only, compiled once
};

// One way in which a command may be called. Label patterns are globs over the whole label.
struct CommandGrant {
  CallerOrigin origin;
  std::vector<std::string> window_patterns;   // host window labels
  std::vector<std::string> webview_patterns;  // calling web view labels; tried first
  std::optional<std::uint64_t> scope_id;
};

struct CommandScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// Decoded scope lists, per kind of entry that a component decodes to; filled on first use and
// never emptied. Guarded by its own lock.
class DecodedScopeTable {
 public:
  using Decode = std::function<Result<std::shared_ptr<const void>>()>;

  DecodedScopeTable() = default;
  DecodedScopeTable(const DecodedScopeTable&) = delete;
  DecodedScopeTable& operator=(const DecodedScopeTable&) = delete;

  // The lists stored for `kind`, or those `decode` makes, stored now. The lock is held while
  // decoding, so concurrent first uses decode once; a failed decoding stores nothing.
  Result<std::shared_ptr<const void>> find_or_decode(std::type_index kind, const Decode& decode);
  // How many kinds of entry are stored.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<const void>> by_kind_;
};

// Command names map with a transparent comparator, so a check looks a name up without copying it.
using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct CommandAccessPolicy {
  std::map<std::string, PermissionManifest> manifests;
  GrantTable allowed;
  GrantTable denied;
  std::map<std::uint64_t, CommandScope> scopes;
  std::map<std::string, CommandScope, std::less<>> global_scopes;
  // One table per key of `scopes`, made with the policy.
  std::map<std::uint64_t, std::unique_ptr<DecodedScopeTable>> scope_cache;
  // Shared by every component's global scope, so each component decodes to a kind of its own.
  std::unique_ptr<DecodedScopeTable> global_scope_cache = std::make_unique<DecodedScopeTable>();
  bool app_manifest_present = false;
};

// What the shell derives for the page that sends a command.
struct PageOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::optional<url::Url> url;  // remote only
};

// A grant for local pages.
CallerOrigin local_origin();

// A grant for remote pages whose address matches the pattern text. The text is read as a URL
// Pattern constructor string; an absent or empty search or hash, and an absent, empty or "/"
// pathname, become "*". Fails when the text does not compile.
Result<CallerOrigin> remote_origin(std::string_view pattern_text);

// Whether the grant admits a call from this page in this web view and host window.
bool grant_admits(const CommandGrant& grant, std::string_view window_label,
                  std::string_view webview_label, const PageOrigin& origin);

// The grants that admit the call, copied in table order; none when the name is denied, not in
// the table, or no grant admits the call.
std::optional<std::vector<CommandGrant>> check_command_access(const CommandAccessPolicy& policy,
                                                              std::string_view name,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const PageOrigin& origin);

}  // namespace webshell::acl
