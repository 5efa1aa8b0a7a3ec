// The shell's test double: an in-memory backend (make_backend) behind the same interface as the
// WebKitGTK backend, and the controls with which a test plays the user, the pages and the web
// views.
//
// Nothing runs on its own: windows exist as records; hooks run when a test fires an event,
// synchronously on the test's thread. What is posted to the run loop (exit requests, events
// for the in-process listeners) waits for run_application_until_exit while it runs, and runs
// at once on the posting thread otherwise. Operations that the program calls are recorded, and
// a test can make any of them fail. Everything is guarded by one mutex, so update threads may
// emit events while a test reads them.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webshell/core/app.h"
#include "webshell/core/backend.h"

namespace webshell::testing {

// One recorded call of a page operation on a web view.
struct ViewCall {
  enum class Kind { kRunScript, kNavigate, kReload, kSetZoom };
  Kind kind = Kind::kReload;
  std::string label;
  std::string text;  // the script, or the address navigated to
  double zoom = 0;   // kSetZoom
};

struct EmittedEvent {
  std::optional<std::string> label;  // none: to every web view
  std::string event;
  std::string payload_json;
};

// What a window was created with, and what became of it.
struct WindowRecord {
  WebWindowOptions options;  // hooks included
  std::string title;
  bool focused = false;
  bool closed = false;
  bool maximized = false;
  bool minimized = false;
  PhysicalSize size{1280, 832};
  PhysicalPosition position{0, 0};
  // The address the web view shows; starts as the window's address.
  Result<std::string> current_url = std::string();
  std::size_t listener_count = 0;
  std::size_t present_count = 0;  // present_window calls that found the window
  // The page answers "stay" to its beforeunload question: close requests and Quit are refused.
  bool page_stays = false;
};

// Operations whose answer a test can turn into an error: "new_web_window", "current_url",
// "has_focus", "run_script", "navigate_to", "reload_page", "set_page_zoom",
// "set_window_title", "present_window", "data_directory", "downloads_directory".
void inject_failure(const ApplicationHandle& app, std::string operation, std::string text);
void clear_failure(const ApplicationHandle& app, const std::string& operation);

// Directories answered by data_directory and downloads_directory; none makes them fail.
void set_data_directory(const ApplicationHandle& app, std::optional<std::filesystem::path> dir);
void set_downloads_directory(const ApplicationHandle& app,
                             std::optional<std::filesystem::path> dir);

// Windows, in creation order, including closed ones.
std::vector<std::string> window_labels(const ApplicationHandle& app);
std::optional<WindowRecord> window_record(const ApplicationHandle& app, std::string_view label);
void set_current_url(const ApplicationHandle& app, std::string_view label, Result<std::string> url);
void set_focus(const ApplicationHandle& app, std::string_view label, bool focused);
void set_monitors(const ApplicationHandle& app, std::vector<Monitor> monitors);
// Geometry and state as the window reports them (physical pixels); no event is sent.
void set_geometry(const ApplicationHandle& app, std::string_view label,
                  std::optional<PhysicalSize> size, std::optional<PhysicalPosition> position);
void set_window_state(const ApplicationHandle& app, std::string_view label, bool maximized,
                      bool minimized);

// Fire what the web view or the user would: each calls the window's hook (or the
// application's) on the calling thread and answers what the hook answered.
void fire_page_load(const ApplicationHandle& app, std::string_view label, PageLoadEvent event);
WindowOpenDecision fire_new_window(const ApplicationHandle& app, std::string_view label,
                                   const url::Url& address, WindowOpenRequest request);
void fire_title_changed(const ApplicationHandle& app, std::string_view label,
                        const std::string& title);
// A window event goes to the window's listeners, then to the components.
void fire_window_event(const ApplicationHandle& app, std::string_view label,
                       const NativeWindowEvent& event);
// The close request (title-bar close): the page answers first. When it agrees, the close request
// goes to the components and the listeners and the window closes (true); a page that stays
// keeps it open, and nobody hears of the request (false).
bool fire_close_requested(const ApplicationHandle& app, std::string_view label);
// Whether the window's page answers "stay" when asked to let its window close or the program quit.
void set_page_stays(const ApplicationHandle& app, std::string_view label, bool stays);
// Quit: when every page agrees, posts the exit request with code 0 (true); else nothing.
bool fire_quit(const ApplicationHandle& app);
void fire_web_content_terminated(const ApplicationHandle& app, std::string_view label);
void fire_menu(const ApplicationHandle& app, std::string id);
Result<MenuBar> build_menu(const ApplicationHandle& app);

struct InvokeOutcome {
  bool handled = false;
  std::optional<Result<Json>> reply;  // none: no reply (yet)
};
// Sends a bare command from the web view with this label to the command handler.
InvokeOutcome invoke(const ApplicationHandle& app, std::string_view label, std::string name,
                     Json args = Json::object());

// Recorded calls and events, and waiting for events sent from other threads.
std::vector<ViewCall> view_calls(const ApplicationHandle& app);
std::vector<EmittedEvent> emitted_events(const ApplicationHandle& app);
bool wait_for_events(const ApplicationHandle& app, std::size_t count,
                     std::chrono::milliseconds timeout);
std::vector<int> posted_exit_requests(const ApplicationHandle& app);

// The double, for build_application.
std::unique_ptr<Backend> make_backend();

// An application on the double with an empty context, with the builder's registrations.
Result<Application> build_test_application(ApplicationBuilder builder);

}  // namespace webshell::testing
