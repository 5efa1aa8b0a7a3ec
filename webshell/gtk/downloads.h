// Downloads: the context's "download-started" and each download's destination and end.
#pragma once

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

void connect_downloads(Runtime& runtime);

}  // namespace webshell::gtk
