// The page side of the command bridge: the script injected into every page's top frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::gtk {

// Name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "webshell";

// Defines window.__WEBSHELL__ (invoke, listen, unlisten) holding the key in a closure.
std::string bridge_script(std::string_view key);

// A script that hands an event to the page callbacks registered under these handler ids.
// The event and payload reach the page as the text of a JSON string literal, never as code.
std::string event_delivery_script(std::string_view event,
                                  const std::vector<std::uint64_t>& handlers,
                                  std::string_view payload_json);

}  // namespace webshell::gtk
