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
  std::optional<QuitRound> quit_round;
  std::uint64_t last_question = 0;

  // Posting to the main thread; `closed` once the run loop has ended.
  std::mutex post_mutex;
  bool closed = false;

  std::vector<gtk::SignalConnection> context_connections;

  // How a page's media request is put to the user; empty: the modal dialog.
  gtk::MediaPrompt media_prompt;

  ~BackendState();
};

namespace gtk {

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;
  // Null until initialize.
  BackendState* state() const { return state_.get(); }

 protected:
  Result<void> do_initialize(Runtime& runtime) override;
  bool do_post(Runtime& runtime, std::function<void()> task) override;
  void do_open_loop(Runtime& runtime) override;
  void do_ready(Runtime& runtime) override;
  void do_run_loop(Runtime& runtime) override;
  void do_stop(Runtime& runtime) override;
  void do_finish(Runtime& runtime) override;
  void do_deliver_to_pages(Runtime& runtime, const std::optional<std::string>& label,
                           const std::string& event, const Json& payload) override;
  [[noreturn]] void do_relaunch(Runtime& runtime) override;

  std::optional<WebWindow> do_find_web_window(const ApplicationHandle& app,
                                              std::string_view label) override;
  std::map<std::string, WebWindow> do_list_web_windows(const ApplicationHandle& app) override;
  Result<bool> do_has_focus(const WebWindow& window) override;
  Result<WebWindow> do_new_web_window(const ApplicationHandle& app,
                                      WebWindowOptions options) override;
  void do_add_window_listener(const WebWindow& window, WindowListener listener) override;
  Result<void> do_set_window_title(const NativeWindow& window, std::string_view title) override;
  Result<std::string> do_window_title(const NativeWindow& window) override;
  Result<void> do_close_window(const NativeWindow& window) override;
  Result<void> do_present_window(const NativeWindow& window) override;
  Result<url::Url> do_current_url(const WebView& view) override;
  Result<void> do_run_script(const WebView& view, std::string_view script) override;
  Result<void> do_navigate_to(const WebView& view, const url::Url& address) override;
  Result<void> do_reload_page(const WebView& view) override;
  Result<void> do_set_page_zoom(const WebView& view, double factor) override;
  Result<PhysicalSize> do_inner_size(const NativeWindow& window) override;
  Result<PhysicalSize> do_outer_size(const NativeWindow& window) override;
  Result<PhysicalPosition> do_inner_position(const NativeWindow& window) override;
  Result<PhysicalPosition> do_outer_position(const NativeWindow& window) override;
  Result<double> do_scale_factor(const NativeWindow& window) override;
  Result<bool> do_is_maximized(const NativeWindow& window) override;
  Result<bool> do_is_minimized(const NativeWindow& window) override;
  Result<bool> do_is_fullscreen(const NativeWindow& window) override;
  Result<bool> do_is_decorated(const NativeWindow& window) override;
  Result<bool> do_is_resizable(const NativeWindow& window) override;
  Result<bool> do_is_visible(const NativeWindow& window) override;
  Result<bool> do_is_focused(const NativeWindow& window) override;
  Result<void> do_set_outer_position(const NativeWindow& window,
                                     PhysicalPosition position) override;
  Result<void> do_set_inner_size(const NativeWindow& window, PhysicalSize size) override;
  Result<void> do_maximize(const NativeWindow& window) override;
  Result<std::vector<Monitor>> do_available_monitors(const ApplicationHandle& app) override;
  Result<std::optional<Monitor>> do_primary_monitor(const ApplicationHandle& app) override;
  Result<std::string> do_window_theme(const NativeWindow& window) override;
  Result<std::filesystem::path> do_data_directory(const ApplicationHandle& app) override;
  Result<std::filesystem::path> do_downloads_directory(const ApplicationHandle& app) override;

 private:
  // GTK and WebKit objects are released on the main thread only.
  static void release(BackendState* state);
  std::unique_ptr<BackendState, void (*)(BackendState*)> state_{nullptr, release};
  std::unique_ptr<class QuitSignals> signals_;
};

// The state of the application's backend; null before it is initialised.
inline BackendState* find_backend_state(const Runtime& runtime) {
  return runtime.backend ? static_cast<const GtkBackend&>(*runtime.backend).state() : nullptr;
}
inline BackendState& backend_state(const Runtime& runtime) {
  return *find_backend_state(runtime);
}

}  // namespace gtk
}  // namespace webshell
