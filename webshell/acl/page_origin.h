// Which kind of page sent a command: one of the shell's own (local) or any other (remote).
#pragma once

#include <span>
#include <string>

#include "webshell/acl/policy.h"
#include "webshell/url/url.h"

namespace webshell::acl {

// The addresses that count as the shell's own pages.
struct LocalOrigins {
  url::Url local_scheme_root;  // the scheme that serves the embedded pages, e.g. app://localhost
  url::Url app_root;           // the application's own root address
  std::span<const std::string> custom_schemes;  // further schemes registered with the shell
};

// Local when the page has the scheme and host of the local-scheme root (two addresses without
// a host have the same host), or the scheme, host and port of the application's root, or a
// registered custom scheme; otherwise remote with the page's full address.
PageOrigin classify_page_origin(const url::Url& page, const LocalOrigins& local);

}  // namespace webshell::acl
