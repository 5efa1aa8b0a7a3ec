// The URL Standard's host parser and host serialisers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webshell::url::detail {

// Parses a host and returns its serialisation (IPv4 dotted, IPv6 in brackets, the ASCII domain,
// or the opaque host); nullopt on failure. `input` is valid UTF-8.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace webshell::url::detail
