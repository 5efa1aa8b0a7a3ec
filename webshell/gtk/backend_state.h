// The WebKitGTK backend's share of the runtime: the web context, the windows by label, the
// menu, and the run loop's state. Everything here but the posting lock is main-thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "webshell/core/menu.h"
#include "webshell/core/runtime.h"
#include "webshell/core/window.h"
#include "webshell/gtk/gobject_ref.h"
#include "webshell/gtk/permissions.h"

namespace webshell::gtk {

// A page's call that waits for its handler's answer.
struct PendingReply {
  GObjectRef<WebKitUserMessage> message;
};

// The committed address as the bridge last parsed it.
struct CallerAddress {
  std::string parsed_uri;
  std::optional<url::Url> parsed_url;
};

// A question to a page whether it may close: WebKit's try-close, then a script of the shell's
// own behind it, which the page's web process answers only once it has dealt with the question.
struct CloseQuestion {
  std::uint64_t id = 0;
  bool for_quit = false;         // else a close request of this window
  bool awaiting_answer = false;  // try-close returned without the page's answer
  bool closed = false;           // WebKit closed the page
  // WebKit closed the page before the page asked the user; the shell asked instead and keeps
  // the answer, which WebKit would drop (true: leave).
  bool asked_after_close = false;
  std::optional<bool> user_leaves;
};

struct WindowEntry {
  Runtime* runtime = nullptr;
  std::string label;
  GObjectRef<GtkWindow> window;
  GObjectRef<WebKitWebView> view;
  GObjectRef<WebKitUserContentManager> content;
  GObjectRef<GtkAccelGroup> accelerators;
  // The view this one was created related to (compared, never dereferenced).
  WebKitWebView* opener = nullptr;

  TitleChangedHook title_changed_hook;
  DownloadHook download_hook;
  NewWindowHook new_window_hook;
  PageLoadHook page_load_hook;
  NavigationHook navigation_hook;
  std::vector<WindowListener> listeners;

  // The address of the document the view shows (updated when a load commits and on
  // same-document navigations); the bridge judges callers by it, not by a provisional address.
  std::string committed_uri;
  CallerAddress caller;
  bool provisional = false;
  // Shown on "ready-to-show" when created for an opener's request, else at once.
  bool shown = false;
  // Set when the web-content process behind the view ended, until a new load commits.
  bool web_process_ended = false;
  // The page is being asked whether it may close (see quit.h).
  std::optional<CloseQuestion> question;
  // Last reported geometry, to report only changes.
  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;

  // Keyed by a backend-wide reply id.
  std::map<std::uint64_t, PendingReply> pending_replies;

  // Declared last: disconnected first when the entry goes away.
  std::vector<SignalConnection> connections;
};

}  // namespace webshell::gtk

namespace webshell {

// A Quit that asks the pages one after the other before the exit request.
struct QuitRound {
  std::uint64_t id = 0;
  int code = 0;
  std::vector<std::string> remaining;  // labels still to ask
  std::string asking;                  // the label being asked; empty between two
};

struct BackendState {
  std::thread::id main_thread;
  gtk::GObjectRef<WebKitWebContext> context;  // the program's own, never WebKit's default
  gtk::GObjectRef<WebKitSettings> settings;
  gtk::GObjectRef<GdkPixbuf> default_icon;
  bool ephemeral = false;
  std::map<std::string, std::unique_ptr<gtk::WindowEntry>> windows;
  std::optional<MenuBar> menu;
  std::vector<gtk::UserScriptRef> page_scripts;
  std::uint64_t next_reply_id = 1;
  GMainLoop* loop = nullptr;
  bool quitting = false;
  int exit_code = 0;
  std::optional<QuitRound> quit_round;
  std::uint64_t last_quit_round = 0;
  std::uint64_t last_question = 0;

  // Posting to the main thread; `closed` once the run loop has ended.
  std::mutex post_mutex;
  bool closed = false;

  std::vector<gtk::SignalConnection> context_connections;

  // How a page's media request is put to the user; empty: the modal dialog.
  gtk::MediaPrompt media_prompt;

  ~BackendState();
};

}  // namespace webshell
