/*
 * Turns the generated constant tables into owned runtime values for the shell.
 * assemble_app_context copies the plain settings through build_config and parses the package
 * version, throwing before the policy is built. It then builds the access policy and attaches the
 * manifests to it. build_access_policy uses one GrantBuilder for both the allowed and the denied
 * rows, so each remote pattern text is compiled once per policy. json_value walks JsonNode trees
 * recursively into Json. Any value that fails to parse throws std::runtime_error, so no partial
 * context is returned.
 */
#include "context/context_builder.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "webshell/semver/semver.h"

namespace corvale::detail {

namespace {

namespace acl = webshell::acl;
using webshell::Json;

std::vector<std::string> owned(TextList texts) {
  return {texts.begin(), texts.end()};
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// An absent list stays absent; a present but empty list becomes an empty vector, so the two cases
// remain distinct.
std::optional<std::vector<Json>> optional_json_values(std::optional<JsonList> list) {
  if (!list) return std::nullopt;
  return json_values(*list);
}

webshell::BuiltInConfig build_config(const ContextData& d) {
  webshell::BuiltInConfig c;
  c.app_name = std::string(d.app_name);
  c.app_version = std::string(d.app_version);
  c.bundle_id = std::string(d.bundle_id);
  c.content_policy = std::string(d.content_policy);
  c.dev_content_policy = std::string(d.dev_content_policy);
  c.capability_names = owned(d.capability_names);
  c.macos_private_interfaces = d.macos_private_interfaces;
  c.frontend_dir = std::string(d.frontend_dir);
  c.bundle_icons = owned(d.bundle_icons);
  c.min_macos_version = owned(d.min_macos_version);
  c.bundle_publisher = owned(d.bundle_publisher);
  c.bundle_copyright = owned(d.bundle_copyright);
  // Only when the tables carry update settings is plugin_settings["updater"] set, to an object of
  // the form {"endpoints": [...], "pubkey": "..."}.
  if (d.updater_settings) {
    Json endpoints = Json::array();
    for (std::string_view endpoint : d.updater_settings->endpoints) {
      endpoints.push_back(std::string(endpoint));
    }
    c.plugin_settings["updater"] = {{"endpoints", std::move(endpoints)},
                                    {"pubkey", std::string(d.updater_settings->pubkey)}};
  }
  return c;
}

// Patterns are compiled once per distinct text; every grant keeps its own copy of its lists.
class GrantBuilder {
 public:
  // Produces one grant per row, in row order. A remote origin is copied out of the cache into each
  // grant.
  std::vector<acl::CommandGrant> grants(std::span<const GrantRow> rows) {
    std::vector<acl::CommandGrant> out;
    out.reserve(rows.size());
    for (const GrantRow& row : rows) {
      acl::CommandGrant g;
      g.origin = row.remote ? remote(row.url_pattern) : acl::local_origin();
      g.window_patterns = owned(row.window_patterns);
      g.webview_patterns = owned(row.webview_patterns);
      // A scope id of 0 means no scope, so the grant's scope is left unset.
      if (row.scope_id != 0) g.scope_id = row.scope_id;
      out.push_back(std::move(g));
    }
    return out;
  }

 private:
  // The transparent std::less<> lets a string_view be looked up without building a string. A
  // pattern that fails to compile throws with its text and the reason.
  const acl::CallerOrigin& remote(std::string_view text) {
    auto it = compiled_.find(text);
    if (it != compiled_.end()) return it->second;
    auto origin = acl::remote_origin(text);
    if (!origin) {
      throw std::runtime_error("page-address pattern \"" + std::string(text) +
                               "\" does not compile: " + origin.error().text);
    }
    // emplace returns an iterator to the new node. std::map nodes do not move, so the returned
    // reference stays valid.
    return compiled_.emplace(std::string(text), std::move(*origin)).first->second;
  }
  std::map<std::string, acl::CallerOrigin, std::less<>> compiled_;
};

}  // namespace

// Integers stay std::int64_t and other numbers stay double. In an object, a later member with a
// repeated key overwrites the earlier one.
Json json_value(const JsonNode& node) {
  using Kind = JsonNode::Kind;
  switch (node.kind) {
    case Kind::kNull:
      return nullptr;
    case Kind::kBool:
      return node.boolean;
    case Kind::kInteger:
      return node.integer;
    case Kind::kNumber:
      return node.number;
    case Kind::kString:
      return std::string(node.text);
    case Kind::kArray:
      return json_values(JsonList(node.children, node.child_count));
    case Kind::kObject: {
      Json object = Json::object();
      for (const JsonNode& member : JsonList(node.children, node.child_count)) {
        object[std::string(member.key)] = json_value(member);
      }
      return object;
    }
  }
  // Reached only for a kind value outside the enumeration; it yields null.
  return nullptr;
}

std::vector<Json> json_values(JsonList list) {
  std::vector<Json> values;
  values.reserve(list.size());
  for (const JsonNode& node : list) values.push_back(json_value(node));
  return values;
}

// Because of insert_or_assign, when a manifest key or permission identifier repeats, the later row
// replaces the earlier one.
std::map<std::string, acl::PermissionManifest> build_manifests(const ContextData& data) {
  std::map<std::string, acl::PermissionManifest> manifests;
  for (const ManifestRow& row : data.manifests) {
    acl::PermissionManifest m;
    if (row.has_default_group) {
      m.default_group = acl::PermissionGroup{"default", std::string(row.default_group_description),
                                             owned(row.default_group_members)};
    }
    for (const PermissionRow& p : row.permissions) {
      acl::PermissionEntry e;
      e.identifier = std::string(p.identifier);
      e.allowed_commands = owned(p.allowed_commands);
      e.denied_commands = owned(p.denied_commands);
      e.scope_allow = optional_json_values(p.scope_allow);
      e.scope_deny = optional_json_values(p.scope_deny);
      m.permissions.insert_or_assign(e.identifier, std::move(e));
    }
    manifests.insert_or_assign(std::string(row.key), std::move(m));
  }
  return manifests;
}

// Names are keyed as written; a repeated name keeps the grants of its last row.
acl::CommandAccessPolicy build_access_policy(const ContextData& data) {
  acl::CommandAccessPolicy policy;
  GrantBuilder builder;
  for (const CommandRow& row : data.allowed) {
    policy.allowed.insert_or_assign(std::string(row.name), builder.grants(row.grants));
  }
  for (const CommandRow& row : data.denied) {
    policy.denied.insert_or_assign(std::string(row.name), builder.grants(row.grants));
  }
  for (const ScopeRow& row : data.scopes) {
    policy.scopes.insert_or_assign(
        row.id, acl::CommandScope{json_values(row.allow), json_values(row.deny)});
  }
  // This runs after every scope is inserted, so each scope id gets exactly one empty
  // DecodedScopeTable.
  for (const auto& [key, scope] : policy.scopes) {
    policy.scope_cache.emplace(key, std::make_unique<acl::DecodedScopeTable>());
  }
  return policy;
}

webshell::AppContext assemble_app_context(const ContextData& data,
                                          std::unique_ptr<webshell::AssetSource> assets) {
  webshell::BuiltInConfig config = build_config(data);

  // The version is checked before any policy work, so a bad version throws without building
  // grants.
  auto version = webshell::semver::parse(data.version);
  if (!version) {
    throw std::runtime_error("package version \"" + std::string(data.version) +
                             "\" does not parse: " + version.error().text);
  }
  webshell::PackageIdentity identity{std::string(data.display_name), std::move(*version),
                                     data.authors, data.description, data.package_name};

  // The manifests are attached after the grants are built so that the presence check below can see
  // them.
  auto policy = std::make_shared<webshell::acl::CommandAccessPolicy>(build_access_policy(data));
  policy->manifests = build_manifests(data);
  // The program's own commands are decided by the policy while its manifest is present.
  policy->app_manifest_present = policy->manifests.contains("__app-acl__");

  webshell::AppContext context;
  context.config = std::move(config);
  context.assets = std::move(assets);
  context.default_window_icon =
      webshell::DefaultWindowIcon{data.icon_rgba, data.icon_width, data.icon_height};
  context.package_identity = std::move(identity);
  context.access_policy = std::move(policy);
  return context;
}

}  // namespace corvale::detail
