/*
 * Sorts a page address into local or remote against the shell's own roots and its registered
 * custom schemes.
 */
#include "webshell/acl/page_origin.h"

#include <algorithm>

namespace webshell::acl {

PageOrigin classify_page_origin(const url::Url& page, const LocalOrigins& local) {
  const auto& root = local.local_scheme_root;
  if (page.scheme() == root.scheme() && page.host() == root.host()) return {};
  const auto& app = local.app_root;
  if (page.scheme() == app.scheme() && page.host() == app.host() &&
      page.port_or_known_default() == app.port_or_known_default()) {
    return {};
  }
  if (std::ranges::find(local.custom_schemes, page.scheme()) != local.custom_schemes.end()) {
    return {};
  }
  return PageOrigin{PageOrigin::Kind::kRemote, page};
}

}  // namespace webshell::acl
