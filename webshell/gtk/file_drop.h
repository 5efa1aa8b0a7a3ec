// The shell's own file drag-and-drop handler: files dropped on the view become the event
// "webshell://drag-drop" instead of reaching the page. Installed only when asked for.
#pragma once

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

inline constexpr const char* kDragDropEvent = "webshell://drag-drop";

void connect_file_drop(WindowEntry& entry);

}  // namespace webshell::gtk
