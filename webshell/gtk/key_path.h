// Which of a window's parts sees a key press first. Main thread only.
#pragma once

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

// Every key press goes to the focused widget first (the web view: the page), and only a key
// the page leaves reaches the window's accelerators (the menu), then its key bindings.
void connect_key_path(WindowEntry& entry);

}  // namespace webshell::gtk
