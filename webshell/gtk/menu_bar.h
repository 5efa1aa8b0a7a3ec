// Renders the backend-neutral menu model as a GtkMenuBar for one window.
#pragma once

#include <gtk/gtk.h>

#include "webshell/core/menu.h"
#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

// The menu the shell shows when the program gives no menu builder.
MenuBar default_menu(Runtime& runtime);
// Accelerators go to the entry's accelerator group.
GtkWidget* build_menu_bar(Runtime& runtime, WindowEntry& entry, const MenuBar& menu);

}  // namespace webshell::gtk
