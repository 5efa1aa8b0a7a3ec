// The host side of the command bridge. Pages call through the shell's web process extension
// (extension/bridge_extension.cpp), which sends each call with
// webkit_web_page_send_message_to_view: WebKit hands it to the "user-message-received" signal
// of the view whose page sent it, whatever content manager the view shares with its opener.
// The caller's labels and address are that view's.
#pragma once

#include <string>

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

// Before the first web process starts: where the extension is and what it gives each page (the
// bridge, then each component's page scripts with the command that switches them on); the
// context's page interface scripts become user scripts.
void prepare_page_scripts(Runtime& runtime);
// Connects the entry's view to the bridge and adds the user scripts to its content manager.
void install_bridge(WindowEntry& entry);
// The document the calls came from is gone: their late replies are dropped, and the listeners
// it registered with it.
void document_gone(WindowEntry& entry);
// Tells the view's page which component page scripts the access policy admits for a document
// at this address (before the document exists when possible, and again when it commits).
void send_admission(WindowEntry& entry, const std::string& uri);
// Hands an event to the listeners one document of the view registered.
void send_event(WindowEntry& entry, std::uint64_t document, const std::string& message_json);

}  // namespace webshell::gtk
