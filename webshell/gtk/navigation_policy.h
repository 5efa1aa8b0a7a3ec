// The window's navigation hook, asked on WebKit's "decide-policy" for every navigation the
// page starts in its view; an address the hook takes is ignored by the view, which keeps its
// page (instead of showing WebKit's error page for an address it cannot show).
#pragma once

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

void connect_navigation_policy(WindowEntry& entry);

}  // namespace webshell::gtk
