/*
 * Builds grant origins: local ones carry nothing, and remote ones keep their text and share one
 * compiled pattern among every copy of the grant.
 */
#include <memory>
#include <utility>

#include "webshell/acl/policy.h"

namespace webshell::acl {

CallerOrigin local_origin() {
  return {};
}

Result<CallerOrigin> remote_origin(std::string_view pattern_text) {
  auto pattern = urlpattern::compile_remote_pattern(pattern_text);
  if (!pattern) return std::unexpected(pattern.error());
  return CallerOrigin{CallerOrigin::Kind::kRemote, std::string(pattern_text),
                      std::make_shared<const urlpattern::UrlPattern>(std::move(*pattern))};
}

}  // namespace webshell::acl
