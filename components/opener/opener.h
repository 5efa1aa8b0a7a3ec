// The link opener: hands addresses to the system's default handler.
//
// Its page script takes, in the top frame, the clicks that would open a link in a new window
// (a primary-button click without Meta or Alt on a link whose target is "_blank", or on any
// link while Control or Shift is held) to an "http:", "https:", "mailto:" or "tel:" address:
// it cancels them in the capture phase, before the page's own handlers, and sends the absolute
// address to "plugin:opener|open_url". Its open command opens an address only when the
// command's scope admits it; "reveal_item_in_dir" is not offered.
#pragma once

#include <string_view>

#include "webshell/base/result.h"
#include "webshell/core/component.h"

namespace webshell::components {

Component link_opener_component();

// Opens the address with the system's default handler for its kind.
Result<void> open_with_system(std::string_view address);

}  // namespace webshell::components
