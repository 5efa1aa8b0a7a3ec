// The backend's window registry and the hooks it calls. Main thread only.
#pragma once

#include <string_view>

#include "webshell/core/window.h"
#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

WindowEntry* find_entry(Runtime& runtime, std::string_view label);
WindowEntry* find_entry(Runtime& runtime, WebKitWebView* view);
Result<WebWindow> create_window(Runtime& runtime, WebWindowOptions options);
// To the window's listeners, then to the components' on_window_event.
void notify_window_event(WindowEntry& entry, const NativeWindowEvent& event);
// Asks a window to close as the window manager does: the page answers first (quit.h), and the
// listeners see the close request when it goes ahead.
void request_close(WindowEntry& entry);
// The window's device scale factor, at least 1.
int scale_of(WindowEntry& entry);

}  // namespace webshell::gtk
