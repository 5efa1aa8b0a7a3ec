// The access policy from the capability sets, and the checks that fail the build when the
// catalogue or the resolved tables are inconsistent.
#include <algorithm>
#include <set>
#include <utility>

#include "tools/contextgen/contextgen.h"
#include "webshell/urlpattern/urlpattern.h"

namespace contextgen {

namespace {

using webshell::fail;

struct PermissionId {
  std::string manifest;
  std::string identifier;
  // The defaulted <=> also yields ==, which expand's duplicate check through ranges::find relies
  // on.
  auto operator<=>(const PermissionId&) const = default;
};

// "core:window:allow-x" -> ("core:window", "allow-x"); a bare identifier is the program's own.
PermissionId split_reference(std::string_view reference) {
  // rfind splits at the last colon, so the manifest key may itself contain colons, and "a:b:c"
  // gives manifest "a:b".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {std::string(kAppManifest), std::string(reference)};
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// The permissions that a reference stands for, groups expanded, in order of first mention.
Result<void> expand(const std::map<std::string, Manifest>& manifests, std::string_view reference,
                    std::vector<PermissionId>& out, std::set<std::string>& groups_seen) {
  // A reference names either a permission of its manifest, added once, or that manifest's default
  // group, whose members are expanded recursively. A permission wins over a group with the same
  // identifier because it is tested first.
  const PermissionId id = split_reference(reference);
  auto m = manifests.find(id.manifest);
  if (m == manifests.end()) return fail("unknown manifest in \"" + std::string(reference) + "\"");
  if (m->second.permissions.contains(id.identifier)) {
    if (std::ranges::find(out, id) == out.end()) out.push_back(id);
    return {};
  }
  const auto& group = m->second.default_group;
  if (!group || group->identifier != id.identifier) {
    return fail("unknown permission \"" + std::string(reference) + "\"");
  }
  const std::string group_key = id.manifest + ":" + id.identifier;
  // groups_seen keeps a group from being expanded twice, which also ends the recursion when groups
  // name each other in a cycle.
  if (!groups_seen.insert(group_key).second) return {};
  for (const std::string& member : group->members) {
    // A bare member belongs to the group's own manifest, so "allow-x" in the group of
    // "core:window" becomes "core:window:allow-x".
    const std::string qualified =
        member.find(':') == std::string::npos ? id.manifest + ":" + member : member;
    if (auto r = expand(manifests, qualified, out, groups_seen); !r) return r;
  }
  return {};
}

const Permission& lookup(const std::map<std::string, Manifest>& manifests, const PermissionId& id) {
  // Throws through map::at if either key is absent. Callers pass only ids that expand placed in
  // named, and expand found both keys.
  return manifests.at(id.manifest).permissions.at(id.identifier);
}

// Every scope object must be one that a scope-only permission of the same manifest, named by
// the same capability, defines: a capability cannot widen a scope beyond the catalogue.
Result<void> check_scope_objects(const std::map<std::string, Manifest>& manifests,
                                 const std::vector<PermissionId>& named,
                                 const std::string& manifest, const Json& objects, bool allow,
                                 const std::string& where) {
  // Each object must equal, by Json comparison, an entry in the matching list of some named
  // permission of the same manifest that has no allowed or denied commands. For example, an allow
  // object {"path":"a"} passes only if such a permission lists that same object in scope_allow.
  for (const Json& object : objects) {
    bool defined = false;
    for (const PermissionId& id : named) {
      if (id.manifest != manifest) continue;
      const Permission& p = lookup(manifests, id);
      const auto& list = allow ? p.scope_allow : p.scope_deny;
      if (p.allowed_commands.empty() && p.denied_commands.empty() && list &&
          std::ranges::find(*list, object) != list->end()) {
        defined = true;
      }
    }
    if (!defined)
      return fail(where + ": scope object " + object.dump() +
                  " is in no scope permission it names");
  }
  return {};
}

std::vector<Grant> capability_grants(const Capability& cap) {
  std::vector<Grant> grants;
  // A capability gives one local grant (remote false, empty pattern) when local is set, then one
  // grant per remote URL. All grants share the windows and webviews and start with scope 0, so
  // local plus two URLs makes three grants.
  if (cap.local) grants.push_back({false, "", cap.windows, cap.webviews, 0});
  for (const std::string& url : cap.remote_urls) {
    grants.push_back({true, url, cap.windows, cap.webviews, 0});
  }
  return grants;
}

}  // namespace

std::string command_prefix(std::string_view manifest_key) {
  // The app's own commands keep their bare names. Other manifests get "plugin:<key>|" with a
  // leading "core:" removed, so "core:window" gives "plugin:window|" and "fs" gives "plugin:fs|".
  if (manifest_key == kAppManifest) return "";
  std::string_view component = manifest_key;
  if (component.starts_with("core:")) component.remove_prefix(5);
  return "plugin:" + std::string(component) + "|";
}

Result<void> check_catalogue(const std::map<std::string, Manifest>& manifests) {
  for (const auto& [key, m] : manifests) {
    if (!m.default_group) continue;
    for (const std::string& member : m.default_group->members) {
      // A bare member must be an allow- permission of the same manifest. A qualified member must
      // name another manifest's default group, so a group reaches other manifests only through
      // their groups.
      if (member.find(':') == std::string::npos) {
        auto p = m.permissions.find(member);
        if (p == m.permissions.end() || !member.starts_with("allow-")) {
          return fail("default group of " + key + ": \"" + member +
                      "\" is no allow- permission of the manifest");
        }
        continue;
      }
      const PermissionId id = split_reference(member);
      auto other = manifests.find(id.manifest);
      if (other == manifests.end() || !other->second.default_group ||
          other->second.default_group->identifier != id.identifier) {
        return fail("default group of " + key + ": \"" + member + "\" names no default group");
      }
    }
  }
  return {};
}

Result<ResolvedPolicy> resolve_policy(const Context& context) {
  ResolvedPolicy policy;
  // Ids start at 1 because 0 in a Grant means no scope. The counter runs across all capabilities,
  // so each id is unique in the policy.
  std::uint64_t next_scope = 1;
  for (const Capability& cap : context.capabilities) {
    const std::string where = "capability " + cap.identifier;
    // Without local pages or a remote URL, capability_grants would yield nothing, so the
    // capability is rejected.
    if (!cap.local && cap.remote_urls.empty()) return fail(where + ": admits no page");
    std::vector<PermissionId> named;
    std::set<std::string> groups_seen;
    // All references are expanded before any scope is checked, so the scope checks see every
    // permission the capability names, in whatever order they are listed.
    for (const PermissionRef& ref : cap.permissions) {
      if (auto r = expand(context.manifests, ref.reference, named, groups_seen); !r) {
        return fail(where + ": " + r.error().text);
      }
    }
    std::map<std::string, std::uint64_t> scope_of;
    for (const PermissionRef& ref : cap.permissions) {
      // Only the object form of a reference carries allow or deny. The scope attaches to the
      // single command of that permission, under the prefixed name the tables use.
      if (!ref.allow && !ref.deny) continue;
      const PermissionId id = split_reference(ref.reference);
      auto m = context.manifests.find(id.manifest);
      auto p = m == context.manifests.end() ? nullptr : &m->second.permissions;
      if (p == nullptr || !p->contains(id.identifier) ||
          p->at(id.identifier).allowed_commands.size() != 1) {
        return fail(where + ": a scope must be given on a permission that allows one command");
      }
      const std::string name =
          command_prefix(id.manifest) + p->at(id.identifier).allowed_commands[0];
      Scope scope{next_scope++, ref.allow.value_or(Json::array()),
                  ref.deny.value_or(Json::array())};
      // The allow objects are checked against scope_allow lists and the deny objects against
      // scope_deny lists.
      for (auto [objects, allow] : {std::pair{&scope.allow, true}, std::pair{&scope.deny, false}}) {
        if (auto r =
                check_scope_objects(context.manifests, named, id.manifest, *objects, allow, where);
            !r) {
          return std::unexpected(r.error());
        }
      }
      // Each command gets at most one scope per capability. The scope is kept only after all of
      // its checks pass.
      if (!scope_of.emplace(name, scope.id).second) return fail(where + ": two scopes for " + name);
      policy.scopes.push_back(std::move(scope));
    }
    const std::vector<Grant> grants = capability_grants(cap);
    // The sets merge commands that several named permissions share, so each command receives the
    // capability's grants once.
    std::set<std::string> allowed_here, denied_here;
    for (const PermissionId& id : named) {
      const Permission& p = lookup(context.manifests, id);
      for (const std::string& c : p.allowed_commands)
        allowed_here.insert(command_prefix(id.manifest) + c);
      for (const std::string& c : p.denied_commands)
        denied_here.insert(command_prefix(id.manifest) + c);
    }
    for (const std::string& name : allowed_here) {
      auto& list = policy.allowed[name];
      // g is a copy, so the scope id set here stays with this command's grants. Denied grants
      // below never carry a scope.
      for (Grant g : grants) {
        if (auto s = scope_of.find(name); s != scope_of.end()) g.scope_id = s->second;
        list.push_back(std::move(g));
      }
    }
    for (const std::string& name : denied_here) {
      auto& list = policy.denied[name];
      list.insert(list.end(), grants.begin(), grants.end());
    }
    // A scope is legal only on a command the capability also allows. On failure the whole policy
    // is discarded, even though the tables were already filled.
    for (const auto& [name, id] : scope_of) {
      if (!allowed_here.contains(name))
        return fail(where + ": scope for " + name + ", which it does not allow");
    }
  }
  return policy;
}

Result<void> check_policy(const Context& context, const ResolvedPolicy& policy) {
  // From the catalogue alone: for each command, the capabilities whose permissions allow or
  // deny it. Group references are closed over first, then the permissions collected.
  std::map<std::string, std::vector<const Capability*>> allows, denies;
  // This recomputes the tables independently of expand and capability_grants, so a fault in either
  // shows up as a mismatch.
  for (const Capability& cap : context.capabilities) {
    std::set<std::string> references;
    for (const PermissionRef& ref : cap.permissions) {
      references.insert(ref.reference.find(':') == std::string::npos
                            ? std::string(kAppManifest) + ":" + ref.reference
                            : ref.reference);
    }
    // The loop repeats until a pass adds no reference, so groups nested through other groups are
    // reached in any visiting order.
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [key, m] : context.manifests) {
        if (!m.default_group || !references.contains(key + ":" + m.default_group->identifier))
          continue;
        for (const std::string& member : m.default_group->members) {
          grew |=
              references.insert(member.find(':') == std::string::npos ? key + ":" + member : member)
                  .second;
        }
      }
    }
    std::set<std::string> allowed_here, denied_here;
    for (const auto& [key, m] : context.manifests) {
      for (const auto& [identifier, p] : m.permissions) {
        // Unmatched references are skipped here rather than failing, because resolve_policy, which
        // runs first in generate, already rejects them.
        if (!references.contains(key + ":" + identifier)) continue;
        for (const auto& c : p.allowed_commands) allowed_here.insert(command_prefix(key) + c);
        for (const auto& c : p.denied_commands) denied_here.insert(command_prefix(key) + c);
      }
    }
    for (const auto& name : allowed_here) allows[name].push_back(&cap);
    for (const auto& name : denied_here) denies[name].push_back(&cap);
  }

  // For each table, the command counts must match. Then each command must have one grant per local
  // flag plus one per remote URL of every capability listing it. Two capabilities, one local with
  // one URL and one with two URLs, expect 4 grants.
  for (auto [table, expected, what] : {std::tuple{&policy.allowed, &allows, "allowed"},
                                       std::tuple{&policy.denied, &denies, "denied"}}) {
    if (table->size() != expected->size()) {
      return fail(std::string("the ") + what + " table has " + std::to_string(table->size()) +
                  " commands where the capability sets' permissions give " +
                  std::to_string(expected->size()));
    }
    for (const auto& [name, caps] : *expected) {
      auto it = table->find(name);
      if (it == table->end()) {
        return fail(std::string("the ") + what + " table lacks " + name);
      }
      std::size_t grants = 0;
      for (const Capability* cap : caps) grants += (cap->local ? 1 : 0) + cap->remote_urls.size();
      if (it->second.size() != grants) {
        return fail(std::string("the ") + what + " table has the wrong grants for " + name);
      }
    }
  }

  // Every scope id referenced by an allowed grant must exist, and every scope must be referenced
  // by at least one allowed grant.
  std::set<std::uint64_t> scope_ids;
  for (const Scope& s : policy.scopes) scope_ids.insert(s.id);
  std::set<std::uint64_t> used;
  for (const auto& [name, grants] : policy.allowed) {
    for (const Grant& g : grants) {
      if (g.windows.empty() && g.webviews.empty()) return fail(name + ": a grant names no window");
      if (std::ranges::any_of(g.windows, &std::string::empty))
        return fail(name + ": empty window pattern");
      if (g.scope_id != 0 && !scope_ids.contains(g.scope_id)) return fail(name + ": unknown scope");
      if (g.scope_id != 0) used.insert(g.scope_id);
      if (g.remote) {
        // Remote patterns are compiled here only to reject ones that do not compile; the result is
        // discarded.
        if (auto p = webshell::urlpattern::compile_remote_pattern(g.url_pattern); !p) {
          return fail("page-address pattern \"" + g.url_pattern +
                      "\" does not compile: " + p.error().text);
        }
      }
    }
  }
  if (used != scope_ids) return fail("a command scope is given to no grant");
  return {};
}

}  // namespace contextgen
