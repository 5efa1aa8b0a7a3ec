// The interface between the backend-neutral core and a backend (the WebKitGTK backend, or the
// in-memory test double). The runtime owns one. Its public operations are not virtual: they hold
// the rules every backend shares (the order of run events, the set-up failure rule, where window
// events and events go), and reach the backend through the protected virtuals.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/json.h"
#include "webshell/base/result.h"
#include "webshell/core/geometry.h"
#include "webshell/core/run_event.h"
#include "webshell/core/window.h"

namespace webshell {

struct Runtime;

class Backend {
 public:
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend();

  // ---- run loop (see app.h for the order the program sees) --------------------------------

  // Called by build_application once the runtime is assembled, before the components' setup.
  Result<void> initialize(Runtime& runtime);
  // Runs the event loop on the calling thread until the application exits; returns the exit
  // code. kReady first, then the setup hook: an error from it ends the process with
  // "Failed to setup app: {}" and kFatalExitStatus.
  int run(Runtime& runtime);
  // Posts an exit request to the run loop; false when it cannot be posted.
  bool post_exit_request(Runtime& runtime, int code);
  // Queues an event for the in-process listeners and the pages (all, or the one web view with
  // this label); returns at once.
  void deliver_event(Runtime& runtime, std::optional<std::string> label, std::string event,
                     Json payload);
  // Starts the application anew and ends this process with status 0.
  [[noreturn]] void relaunch(Runtime& runtime);
  // Whether the run loop has taken an exit request and is ending. Main thread.
  bool exiting() const { return exiting_; }

  // ---- window operations (window.h forwards here) -----------------------------------------

  std::optional<WebWindow> find_web_window(const ApplicationHandle& app, std::string_view label) {
    return do_find_web_window(app, label);
  }
  std::map<std::string, WebWindow> list_web_windows(const ApplicationHandle& app) {
    return do_list_web_windows(app);
  }
  Result<bool> has_focus(const WebWindow& window) { return do_has_focus(window); }
  Result<WebWindow> new_web_window(const ApplicationHandle& app, WebWindowOptions options) {
    return do_new_web_window(app, std::move(options));
  }
  void add_window_listener(const WebWindow& window, WindowListener listener) {
    do_add_window_listener(window, std::move(listener));
  }
  Result<void> set_window_title(const NativeWindow& window, std::string_view title) {
    return do_set_window_title(window, title);
  }
  Result<std::string> window_title(const NativeWindow& window) { return do_window_title(window); }
  Result<void> close_window(const NativeWindow& window) { return do_close_window(window); }
  Result<void> present_window(const NativeWindow& window) { return do_present_window(window); }
  Result<url::Url> current_url(const WebView& view) { return do_current_url(view); }
  Result<void> run_script(const WebView& view, std::string_view script) {
    return do_run_script(view, script);
  }
  Result<void> navigate_to(const WebView& view, const url::Url& address) {
    return do_navigate_to(view, address);
  }
  Result<void> reload_page(const WebView& view) { return do_reload_page(view); }
  Result<void> set_page_zoom(const WebView& view, double factor) {
    return do_set_page_zoom(view, factor);
  }
  Result<PhysicalSize> inner_size(const NativeWindow& window) { return do_inner_size(window); }
  Result<PhysicalSize> outer_size(const NativeWindow& window) { return do_outer_size(window); }
  Result<PhysicalPosition> inner_position(const NativeWindow& window) {
    return do_inner_position(window);
  }
  Result<PhysicalPosition> outer_position(const NativeWindow& window) {
    return do_outer_position(window);
  }
  Result<double> scale_factor(const NativeWindow& window) { return do_scale_factor(window); }
  Result<bool> is_maximized(const NativeWindow& window) { return do_is_maximized(window); }
  Result<bool> is_minimized(const NativeWindow& window) { return do_is_minimized(window); }
  Result<bool> is_fullscreen(const NativeWindow& window) { return do_is_fullscreen(window); }
  Result<bool> is_decorated(const NativeWindow& window) { return do_is_decorated(window); }
  Result<bool> is_resizable(const NativeWindow& window) { return do_is_resizable(window); }
  Result<bool> is_visible(const NativeWindow& window) { return do_is_visible(window); }
  Result<bool> is_focused(const NativeWindow& window) { return do_is_focused(window); }
  Result<void> set_outer_position(const NativeWindow& window, PhysicalPosition position) {
    return do_set_outer_position(window, position);
  }
  Result<void> set_inner_size(const NativeWindow& window, PhysicalSize size) {
    return do_set_inner_size(window, size);
  }
  Result<void> maximize(const NativeWindow& window) { return do_maximize(window); }
  Result<std::vector<Monitor>> available_monitors(const ApplicationHandle& app) {
    return do_available_monitors(app);
  }
  Result<std::optional<Monitor>> primary_monitor(const ApplicationHandle& app) {
    return do_primary_monitor(app);
  }
  Result<std::string> window_theme(const NativeWindow& window) { return do_window_theme(window); }
  Result<std::filesystem::path> data_directory(const ApplicationHandle& app) {
    return do_data_directory(app);
  }
  Result<std::filesystem::path> downloads_directory(const ApplicationHandle& app) {
    return do_downloads_directory(app);
  }

 protected:
  Backend() = default;

  // ---- what each backend provides ---------------------------------------------------------

  // Sets up the toolkit and the backend's share of the runtime.
  virtual Result<void> do_initialize(Runtime& runtime) = 0;
  // Queues the task for the run loop's thread; false (task dropped) when it cannot run any more.
  virtual bool do_post(Runtime& runtime, std::function<void()> task) = 0;
  // The same for an exit request's task; a backend may note the code.
  virtual bool do_post_exit_request(Runtime& runtime, int code, std::function<void()> task) {
    (void)code;
    return do_post(runtime, std::move(task));
  }
  // Before anything is posted for the run: from here posted tasks wait for the loop.
  virtual void do_open_loop(Runtime&) {}
  // After kReady, before the setup hook (the backend builds its menu here).
  virtual void do_ready(Runtime&) {}
  // Runs the loop until do_stop is called (or the backend's own end); afterwards nothing
  // posted runs any more.
  virtual void do_run_loop(Runtime& runtime) = 0;
  // Ends the loop that do_run_loop runs. Main thread.
  virtual void do_stop(Runtime& runtime) = 0;
  // After kExit: the backend's clean-up (windows still open, calls still queued).
  virtual void do_finish(Runtime&) {}
  // Hands the event to the page listeners of one web view, or of every one. Main thread.
  virtual void do_deliver_to_pages(Runtime& runtime, const std::optional<std::string>& label,
                                   const std::string& event, const Json& payload) = 0;
  [[noreturn]] virtual void do_relaunch(Runtime& runtime) = 0;

  virtual std::optional<WebWindow> do_find_web_window(const ApplicationHandle& app,
                                                      std::string_view label) = 0;
  virtual std::map<std::string, WebWindow> do_list_web_windows(const ApplicationHandle& app) = 0;
  virtual Result<bool> do_has_focus(const WebWindow& window) = 0;
  virtual Result<WebWindow> do_new_web_window(const ApplicationHandle& app,
                                              WebWindowOptions options) = 0;
  virtual void do_add_window_listener(const WebWindow& window, WindowListener listener) = 0;
  virtual Result<void> do_set_window_title(const NativeWindow& window, std::string_view title) = 0;
  virtual Result<std::string> do_window_title(const NativeWindow& window) = 0;
  virtual Result<void> do_close_window(const NativeWindow& window) = 0;
  virtual Result<void> do_present_window(const NativeWindow& window) = 0;
  virtual Result<url::Url> do_current_url(const WebView& view) = 0;
  virtual Result<void> do_run_script(const WebView& view, std::string_view script) = 0;
  virtual Result<void> do_navigate_to(const WebView& view, const url::Url& address) = 0;
  virtual Result<void> do_reload_page(const WebView& view) = 0;
  virtual Result<void> do_set_page_zoom(const WebView& view, double factor) = 0;
  virtual Result<PhysicalSize> do_inner_size(const NativeWindow& window) = 0;
  virtual Result<PhysicalSize> do_outer_size(const NativeWindow& window) = 0;
  virtual Result<PhysicalPosition> do_inner_position(const NativeWindow& window) = 0;
  virtual Result<PhysicalPosition> do_outer_position(const NativeWindow& window) = 0;
  virtual Result<double> do_scale_factor(const NativeWindow& window) = 0;
  virtual Result<bool> do_is_maximized(const NativeWindow& window) = 0;
  virtual Result<bool> do_is_minimized(const NativeWindow& window) = 0;
  virtual Result<bool> do_is_fullscreen(const NativeWindow& window) = 0;
  virtual Result<bool> do_is_decorated(const NativeWindow& window) = 0;
  virtual Result<bool> do_is_resizable(const NativeWindow& window) = 0;
  virtual Result<bool> do_is_visible(const NativeWindow& window) = 0;
  virtual Result<bool> do_is_focused(const NativeWindow& window) = 0;
  virtual Result<void> do_set_outer_position(const NativeWindow& window,
                                             PhysicalPosition position) = 0;
  virtual Result<void> do_set_inner_size(const NativeWindow& window, PhysicalSize size) = 0;
  virtual Result<void> do_maximize(const NativeWindow& window) = 0;
  virtual Result<std::vector<Monitor>> do_available_monitors(const ApplicationHandle& app) = 0;
  virtual Result<std::optional<Monitor>> do_primary_monitor(const ApplicationHandle& app) = 0;
  virtual Result<std::string> do_window_theme(const NativeWindow& window) = 0;
  virtual Result<std::filesystem::path> do_data_directory(const ApplicationHandle& app) = 0;
  virtual Result<std::filesystem::path> do_downloads_directory(const ApplicationHandle& app) = 0;

 private:
  // kReady, the backend's own start, the setup hook with the set-up failure rule.
  void start(Runtime& runtime);
  // The first exit request taken during run() goes to the components and the callback
  // (kExitRequested), then ends the loop through do_stop with its code; later ones, and ones
  // outside run(), are dropped. Main thread.
  void handle_exit_request(Runtime& runtime, int code);

  // Main thread only.
  bool running_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace webshell

namespace webshell::detail {
// Components first, in registration order, then the run-event callback. Main thread.
void notify_run_event(Runtime& runtime, const RunLoopEvent& event);
// A window event goes to the window's listeners, then to the components' on_window_event.
// The listeners are the caller's copy: they may add listeners or close the window. Main thread.
void notify_window_event(Runtime& runtime, const WebWindow& window,
                         std::span<const WindowListener> listeners, const NativeWindowEvent& event);
// Calls the in-process listeners of the event. Main thread.
void deliver_in_process(Runtime& runtime, const std::string& event, const Json& payload);
}  // namespace webshell::detail
