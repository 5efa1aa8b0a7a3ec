/*
 * Decides whether a page command may run. The name must be absent from the deny table and present
 * in the allow table, and at least one of its grants must admit both the page origin and the web
 * view or window label. The grants that admit the call are returned, so their scope keys can be
 * resolved afterwards.
 */
#include <algorithm>

#include "webshell/acl/policy.h"
#include "webshell/glob/glob.h"

namespace webshell::acl {

namespace {

// An empty pattern list gives false; the search stops at the first label that matches.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [label](const std::string& p) { return glob::glob_match(p, label); });
}

bool origin_agrees(const CallerOrigin& grant, const PageOrigin& page) {
  // A local grant admits only local pages. A remote grant needs a remote page with an address,
  // plus a compiled pattern that decides true.
  if (grant.kind == CallerOrigin::Kind::kLocal) return page.kind == PageOrigin::Kind::kLocal;
  // A pattern that cannot decide (a back-reference out of steps) admits nothing.
  return page.kind == PageOrigin::Kind::kRemote && page.url && grant.url_pattern &&
         grant.url_pattern->test(*page.url).value_or(false);
}

}  // namespace

bool grant_admits(const CommandGrant& grant, std::string_view window_label,
                  std::string_view webview_label, const PageOrigin& origin) {
  if (!origin_agrees(grant.origin, origin)) return false;
  return any_matches(grant.webview_patterns, webview_label) ||
         any_matches(grant.window_patterns, window_label);
}

std::optional<std::vector<CommandGrant>> check_command_access(const CommandAccessPolicy& policy,
                                                              std::string_view name,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const PageOrigin& origin) {
  // Denial wins: a name in the deny table is refused whatever grants the allow table holds for it.
  if (policy.denied.contains(name)) return std::nullopt;
  auto it = policy.allowed.find(name);
  if (it == policy.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> admitted;
  for (const CommandGrant& grant : it->second) {
    if (grant_admits(grant, window_label, webview_label, origin)) admitted.push_back(grant);
  }
  // An empty list is never returned, so any value means the call is admitted.
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

}  // namespace webshell::acl
