// Completing the content-security policy of one served HTML page: fresh nonces for the page's
// placeholders and the page's hashes go into "script-src" and "style-src".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/assets/assets.h"

namespace webshell {

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// Directives in the order they first appear; a directive named twice keeps its last sources.
std::vector<PolicyDirective> parse_content_policy(std::string_view policy);

// "name source source; name source".
std::string serialize_content_policy(const std::vector<PolicyDirective>& directives);

// Draws one nonce; nothing when the system has no entropy to give.
using NonceSource = std::function<std::optional<std::uint64_t>()>;

// 8 bytes from the system's entropy source, in the machine's byte order.
std::optional<std::uint64_t> system_nonce();

// Replaces each placeholder in `page` with a nonce of its own and returns the completed policy
// header, or nothing when a nonce could not be drawn.
std::optional<std::string> complete_content_policy(std::string_view policy,
                                                   std::span<const PolicyHash> hashes,
                                                   std::string& page,
                                                   const NonceSource& next_nonce);

}  // namespace webshell
