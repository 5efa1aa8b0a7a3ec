// Downloads: the context's "download-started", each download's destination and end, and
// the responses of each view that become downloads.
#pragma once

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

void connect_downloads(Runtime& runtime);
// Responses the view cannot show become downloads.
void connect_download_policy(WindowEntry& entry);

}  // namespace webshell::gtk
