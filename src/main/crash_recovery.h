// Two small hooks main hands to the shell: reload a page whose web-content process died, and
// tell the window-state component which windows it looks after.
#pragma once

#include <string_view>

#include "webshell/core/window.h"

namespace corvale {

// Reloads the web view once; a failure is one failure line.
void on_web_content_terminated(const webshell::WebView& view);

// Only the main window's geometry is kept: popups are neither restored nor remembered.
bool window_state_filter(std::string_view label);

}  // namespace corvale
