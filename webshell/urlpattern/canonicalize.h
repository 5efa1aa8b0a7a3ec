// Canonicalisation of component text through the URL parser: each step runs the piece of the
// basic URL parser (or URL API setter) that produces that component, on a dummy URL, and fails
// where the parser fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webshell/base/result.h"

namespace webshell::urlpattern {

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
// Host rules of a special scheme unless `protocol` names a scheme that is not special.
Result<std::string> canonicalize_hostname(std::string_view value,
                                          std::optional<std::string_view> protocol = {});
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// A port equal to the default port of `protocol` becomes "".
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol = {});
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// True for "[..." as well as the escaped and grouped forms "\[" and "{[".
bool is_ipv6_hostname_pattern(std::string_view value);

}  // namespace webshell::urlpattern
