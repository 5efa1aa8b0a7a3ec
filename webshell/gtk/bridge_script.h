// The page side of the command bridge: the script the web process extension runs in each
// page's top frame when its window object is created, before any script of the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/json.h"

namespace webshell::gtk {

// Arguments nested deeper than this, or with more values than kMaxArgumentValues, are refused
// in the page before anything is posted.
inline constexpr int kMaxArgumentDepth = 128;
inline constexpr int kMaxArgumentValues = 1000000;

// A function expression of one argument, the extension's native object (`send`), that defines
// window.__WEBSHELL__ (invoke, listen, unlisten) and returns the bridge's event delivery.
std::string bridge_script();

// The message an event delivery hands to that function, as JSON text: the event, the page's
// handler ids it goes to, and the payload (text that is not UTF-8 repaired, never refused).
std::string event_message(std::string_view event, const std::vector<std::uint64_t>& handlers,
                          const Json& payload);

}  // namespace webshell::gtk
