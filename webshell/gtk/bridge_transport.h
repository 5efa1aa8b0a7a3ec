// The host side of the command bridge: the script message handler of each web view.
#pragma once

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

// The page scripts every view gets, top frame only: the bridge, then the context's page
// interface scripts, then each component's scripts. Built once per application.
void prepare_page_scripts(Runtime& runtime);
// Registers the message handler and adds the page scripts to the entry's content manager.
void install_bridge(WindowEntry& entry);
// The document the calls came from is gone: their late replies are dropped.
void drop_pending_replies(WindowEntry& entry);

}  // namespace webshell::gtk
