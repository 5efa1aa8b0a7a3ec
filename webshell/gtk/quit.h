// Close requests and Quit let the pages answer their "beforeunload" first (WebKit's try-close:
// the page's handler runs, and WebKit asks the user when the page wants to stay); the window
// closes, or the exit order runs, only once the pages agree. A page without such a handler
// agrees at once. WebKit closes a page that is slow to take up the question (50 ms); when such
// a page then asks the user all the same, the shell asks instead and acts on the answer, which
// WebKit would drop. A page that neither answers nor asks is closed.
//
// SIGTERM, SIGINT and SIGHUP run the same exit order as Quit, without asking the pages: a
// session that ends does not wait for a question to be answered.
#pragma once

#include <glib.h>

#include <vector>

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

// The window's close request (title-bar close, Close Window, close_window): asks the page.
void ask_to_close(WindowEntry& entry);
// The view's "close": the page agreed to close (answering our question, or by itself).
void on_page_agreed_to_close(WindowEntry& entry);
// The page wants to ask the user whether to leave it. True when the shell asks instead of
// WebKit (see above).
bool ask_user_to_leave(WindowEntry& entry, WebKitScriptDialog* dialog);
// A window is going away: a Quit waiting for its page goes on without it.
void forget_for_quit(Runtime& runtime, const std::string& label);
// Quit: asks every page in turn (the main window's first, by label), then posts the exit
// request with this code. Nothing more while a Quit is already asking.
void request_quit(Runtime& runtime, int code);

// While the run loop runs, these signals post an exit request with code 0.
class QuitSignals {
 public:
  explicit QuitSignals(Runtime& runtime);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  std::vector<guint> sources_;
};

}  // namespace webshell::gtk
