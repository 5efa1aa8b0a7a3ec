// JSON values exchanged with pages. Member order is kept as inserted, because pages and
// tests see the serialised text.
#pragma once

#include <nlohmann/json.hpp>

namespace webshell {
using Json = nlohmann::ordered_json;
}  // namespace webshell
