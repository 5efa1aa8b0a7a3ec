#include "webshell/testing/double.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "webshell/core/backend.h"

namespace webshell {

struct BackendState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;
  std::map<std::string, testing::WindowRecord, std::less<>> windows;
  std::map<std::string, std::vector<WindowListener>, std::less<>> listeners;
  std::map<std::string, std::string, std::less<>> failures;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> downloads_dir;
  std::vector<Monitor> monitors{Monitor{"double", {0, 0}, {1920, 1080}, 1.0}};
  std::vector<testing::ViewCall> calls;
  std::vector<testing::EmittedEvent> events;
  std::deque<int> pending_exits;
  std::vector<int> posted_exits;
};

void destroy_backend_state(BackendState* state) {
  delete state;
}

namespace {

BackendState& state_of(const ApplicationHandle& app) {
  return *app.runtime().backend;
}

// The injected error of an operation, if any. Caller holds the mutex.
std::optional<Error> injected(const BackendState& state, std::string_view operation) {
  auto it = state.failures.find(operation);
  if (it == state.failures.end()) return std::nullopt;
  return Error{it->second};
}

testing::WindowRecord* open_window(BackendState& state, std::string_view label) {
  auto it = state.windows.find(label);
  if (it == state.windows.end() || it->second.closed) return nullptr;
  return &it->second;
}

Result<void> record_view_call(const WebView& view, std::string_view operation,
                              testing::ViewCall call) {
  BackendState& state = state_of(view.app());
  std::lock_guard lock(state.mutex);
  if (auto error = injected(state, operation)) return std::unexpected(*error);
  if (open_window(state, view.label()) == nullptr) return fail("window not found");
  call.label = view.label();
  state.calls.push_back(std::move(call));
  return {};
}

template <class T, class F>
Result<T> read_window(const NativeWindow& window, F read) {
  BackendState& state = state_of(window.app());
  std::lock_guard lock(state.mutex);
  testing::WindowRecord* record = open_window(state, window.label());
  if (record == nullptr) return fail("window not found");
  return read(*record);
}

// `operation`, when named, answers its injected failure instead of changing anything.
template <class F>
Result<void> change_window(const NativeWindow& window, F change, std::string_view operation = {}) {
  BackendState& state = state_of(window.app());
  std::lock_guard lock(state.mutex);
  if (!operation.empty()) {
    if (auto error = injected(state, operation)) return std::unexpected(*error);
  }
  testing::WindowRecord* record = open_window(state, window.label());
  if (record == nullptr) return fail("window not found");
  change(*record);
  return {};
}

// A copy of a window's options for calling a hook without the lock.
std::optional<WebWindowOptions> options_of(const ApplicationHandle& app, std::string_view label) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  testing::WindowRecord* record = open_window(state, label);
  if (record == nullptr) return std::nullopt;
  return record->options;
}

}  // namespace

// ---- backend.h ---------------------------------------------------------------------------

namespace backend {

Result<void> initialize(Runtime& runtime) {
  runtime.backend.reset(new BackendState());
  return {};
}

int run(Runtime& runtime) {
  ApplicationHandle app = runtime.self();
  detail::notify_run_event(runtime, RunLoopEvent{RunLoopEvent::Kind::kReady, 0});
  if (runtime.setup_hook) {
    if (auto ready = runtime.setup_hook(app); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().text.c_str());
      return 1;
    }
  }
  BackendState& state = *runtime.backend;
  int code = 0;
  while (true) {
    std::unique_lock lock(state.mutex);
    // A test posts its exit request before or while the loop runs.
    if (!state.changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return !state.pending_exits.empty(); })) {
      break;
    }
    code = state.pending_exits.front();
    state.pending_exits.pop_front();
    lock.unlock();
    detail::notify_run_event(runtime, RunLoopEvent{RunLoopEvent::Kind::kExitRequested, code});
    break;
  }
  detail::notify_run_event(runtime, RunLoopEvent{RunLoopEvent::Kind::kExit, code});
  return code;
}

bool post_exit_request(Runtime& runtime, int code) {
  BackendState& state = *runtime.backend;
  {
    std::lock_guard lock(state.mutex);
    state.pending_exits.push_back(code);
    state.posted_exits.push_back(code);
  }
  state.changed.notify_all();
  return true;
}

void deliver_event(Runtime& runtime, std::optional<std::string> label, std::string event,
                   std::string payload_json) {
  BackendState& state = *runtime.backend;
  {
    std::lock_guard lock(state.mutex);
    state.events.push_back({std::move(label), std::move(event), std::move(payload_json)});
  }
  state.changed.notify_all();
}

void relaunch(Runtime&) {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace backend

// ---- directories -------------------------------------------------------------------------

Result<std::filesystem::path> data_directory(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (auto error = injected(state, "data_directory")) return std::unexpected(*error);
  if (!state.data_dir) return fail("no data directory");
  return *state.data_dir;
}

Result<std::filesystem::path> downloads_directory(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (auto error = injected(state, "downloads_directory")) return std::unexpected(*error);
  if (!state.downloads_dir) return fail("no home directory");
  return *state.downloads_dir;
}

// ---- window.h ----------------------------------------------------------------------------

std::optional<WebWindow> find_web_window(const ApplicationHandle& app, std::string_view label) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (open_window(state, label) == nullptr) return std::nullopt;
  return WebWindow(app, std::string(label));
}

std::map<std::string, WebWindow> list_web_windows(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  std::map<std::string, WebWindow> out;
  for (const auto& [label, record] : state.windows) {
    if (!record.closed) out.emplace(label, WebWindow(app, label));
  }
  return out;
}

Result<bool> has_focus(const WebWindow& window) {
  BackendState& state = state_of(window.app());
  std::lock_guard lock(state.mutex);
  if (auto error = injected(state, "has_focus")) return std::unexpected(*error);
  testing::WindowRecord* record = open_window(state, window.label());
  if (record == nullptr) return fail("window not found");
  return record->focused;
}

Result<WebWindow> new_web_window(const ApplicationHandle& app, WebWindowOptions options) {
  Runtime& runtime = app.runtime();
  BackendState& state = state_of(app);
  std::string label = options.label;
  {
    std::lock_guard lock(state.mutex);
    if (auto error = injected(state, "new_web_window")) return std::unexpected(*error);
    if (open_window(state, label) != nullptr) {
      return fail("a webview with label `" + label + "` already exists");
    }
    testing::WindowRecord record;
    record.title = options.title;
    record.current_url = options.url.href();
    record.options = std::move(options);
    state.windows.insert_or_assign(label, std::move(record));
    state.order.push_back(label);
  }
  WebWindow window(app, label);
  for (const Component& component : runtime.components) {
    if (component.on_window_created) component.on_window_created(app, window);
  }
  return window;
}

void add_window_listener(const WebWindow& window, WindowListener listener) {
  BackendState& state = state_of(window.app());
  std::lock_guard lock(state.mutex);
  state.listeners[window.label()].push_back(std::move(listener));
  if (testing::WindowRecord* record = open_window(state, window.label())) ++record->listener_count;
}

NativeWindow host_window(const WebView& view) {
  return NativeWindow(view.app(), view.label());
}

std::string window_label(const NativeWindow& window) {
  return window.label();
}

Result<void> set_window_title(const NativeWindow& window, std::string_view title) {
  return change_window(
      window, [&](testing::WindowRecord& r) { r.title = title; }, "set_window_title");
}

Result<std::string> window_title(const NativeWindow& window) {
  return read_window<std::string>(window, [](testing::WindowRecord& r) { return r.title; });
}

Result<void> close_window(const NativeWindow& window) {
  return change_window(window, [](testing::WindowRecord& r) { r.closed = true; });
}

// De-iconifies; focus is the window manager's to give, so it stays as the test set it.
Result<void> present_window(const NativeWindow& window) {
  return change_window(
      window,
      [](testing::WindowRecord& r) {
        r.minimized = false;
        ++r.present_count;
      },
      "present_window");
}

Result<url::Url> current_url(const WebView& view) {
  BackendState& state = state_of(view.app());
  std::string text;
  {
    std::lock_guard lock(state.mutex);
    if (auto error = injected(state, "current_url")) return std::unexpected(*error);
    testing::WindowRecord* record = open_window(state, view.label());
    if (record == nullptr) return fail("window not found");
    if (!record->current_url) return std::unexpected(record->current_url.error());
    text = *record->current_url;
  }
  return url::parse(text);
}

Result<void> run_script(const WebView& view, std::string_view script) {
  return record_view_call(view, "run_script",
                          {testing::ViewCall::Kind::kRunScript, "", std::string(script), 0});
}

Result<void> navigate_to(const WebView& view, const url::Url& address) {
  auto done = record_view_call(view, "navigate_to",
                               {testing::ViewCall::Kind::kNavigate, "", address.href(), 0});
  if (done) testing::set_current_url(view.app(), view.label(), address.href());
  return done;
}

Result<void> reload_page(const WebView& view) {
  return record_view_call(view, "reload_page", {testing::ViewCall::Kind::kReload, "", "", 0});
}

Result<void> set_page_zoom(const WebView& view, double factor) {
  return record_view_call(view, "set_page_zoom",
                          {testing::ViewCall::Kind::kSetZoom, "", "", factor});
}

Result<PhysicalSize> inner_size(const NativeWindow& window) {
  return read_window<PhysicalSize>(window, [](testing::WindowRecord& r) { return r.size; });
}
Result<PhysicalSize> outer_size(const NativeWindow& window) {
  return inner_size(window);
}
Result<PhysicalPosition> inner_position(const NativeWindow& window) {
  return read_window<PhysicalPosition>(window, [](testing::WindowRecord& r) { return r.position; });
}
Result<PhysicalPosition> outer_position(const NativeWindow& window) {
  return inner_position(window);
}
Result<double> scale_factor(const NativeWindow& window) {
  return read_window<double>(window, [](testing::WindowRecord&) { return 1.0; });
}
Result<bool> is_maximized(const NativeWindow& window) {
  return read_window<bool>(window, [](testing::WindowRecord& r) { return r.maximized; });
}
Result<bool> is_minimized(const NativeWindow& window) {
  return read_window<bool>(window, [](testing::WindowRecord& r) { return r.minimized; });
}
Result<bool> is_fullscreen(const NativeWindow& window) {
  return read_window<bool>(window, [](testing::WindowRecord&) { return false; });
}
Result<bool> is_decorated(const NativeWindow& window) {
  return read_window<bool>(window, [](testing::WindowRecord&) { return true; });
}
Result<bool> is_resizable(const NativeWindow& window) {
  return read_window<bool>(window, [](testing::WindowRecord&) { return true; });
}
Result<bool> is_visible(const NativeWindow& window) {
  return read_window<bool>(window, [](testing::WindowRecord& r) { return !r.minimized; });
}
Result<bool> is_focused(const NativeWindow& window) {
  return read_window<bool>(window, [](testing::WindowRecord& r) { return r.focused; });
}
Result<void> set_outer_position(const NativeWindow& window, PhysicalPosition position) {
  return change_window(window, [&](testing::WindowRecord& r) { r.position = position; });
}
Result<void> set_inner_size(const NativeWindow& window, PhysicalSize size) {
  return change_window(window, [&](testing::WindowRecord& r) { r.size = size; });
}
Result<void> maximize(const NativeWindow& window) {
  return change_window(window, [](testing::WindowRecord& r) { r.maximized = true; });
}
Result<std::vector<Monitor>> available_monitors(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.monitors;
}
Result<std::optional<Monitor>> primary_monitor(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (state.monitors.empty()) return std::optional<Monitor>();
  return std::optional<Monitor>(state.monitors.front());
}
Result<std::string> window_theme(const NativeWindow& window) {
  return read_window<std::string>(window, [](testing::WindowRecord&) { return "light"; });
}

// ---- controls ----------------------------------------------------------------------------

namespace testing {

void inject_failure(const ApplicationHandle& app, std::string operation, std::string text) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  state.failures.insert_or_assign(std::move(operation), std::move(text));
}

void clear_failure(const ApplicationHandle& app, const std::string& operation) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  state.failures.erase(operation);
}

void set_data_directory(const ApplicationHandle& app, std::optional<std::filesystem::path> dir) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  state.data_dir = std::move(dir);
}

void set_downloads_directory(const ApplicationHandle& app,
                             std::optional<std::filesystem::path> dir) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  state.downloads_dir = std::move(dir);
}

std::vector<std::string> window_labels(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.order;
}

std::optional<WindowRecord> window_record(const ApplicationHandle& app, std::string_view label) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  auto it = state.windows.find(label);
  if (it == state.windows.end()) return std::nullopt;
  return it->second;
}

void set_current_url(const ApplicationHandle& app, std::string_view label,
                     Result<std::string> url) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (WindowRecord* record = open_window(state, label)) record->current_url = std::move(url);
}

void set_focus(const ApplicationHandle& app, std::string_view label, bool focused) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (WindowRecord* record = open_window(state, label)) record->focused = focused;
}

void set_monitors(const ApplicationHandle& app, std::vector<Monitor> monitors) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  state.monitors = std::move(monitors);
}

void set_geometry(const ApplicationHandle& app, std::string_view label,
                  std::optional<PhysicalSize> size, std::optional<PhysicalPosition> position) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  WindowRecord* record = open_window(state, label);
  if (record == nullptr) return;
  if (size) record->size = *size;
  if (position) record->position = *position;
}

void set_window_state(const ApplicationHandle& app, std::string_view label, bool maximized,
                      bool minimized) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (WindowRecord* record = open_window(state, label)) {
    record->maximized = maximized;
    record->minimized = minimized;
  }
}

void fire_page_load(const ApplicationHandle& app, std::string_view label, PageLoadEvent event) {
  auto options = options_of(app, label);
  if (!options || !options->page_load_hook) return;
  options->page_load_hook(WebView(app, std::string(label)), event);
}

bool fire_download(const ApplicationHandle& app, std::string_view label, WebDownloadEvent& event) {
  auto options = options_of(app, label);
  if (!options || !options->download_hook) return true;
  return options->download_hook(WebView(app, std::string(label)), event);
}

WindowOpenDecision fire_new_window(const ApplicationHandle& app, std::string_view label,
                                   const url::Url& address, WindowOpenRequest request) {
  auto options = options_of(app, label);
  if (!options || !options->new_window_hook) return WindowOpenDecision::deny();
  return options->new_window_hook(address, std::move(request));
}

void fire_title_changed(const ApplicationHandle& app, std::string_view label,
                        const std::string& title) {
  auto options = options_of(app, label);
  if (!options || !options->title_changed_hook) return;
  options->title_changed_hook(WebView(app, std::string(label)), title);
}

void fire_window_event(const ApplicationHandle& app, std::string_view label,
                       const NativeWindowEvent& event) {
  BackendState& state = state_of(app);
  std::vector<WindowListener> listeners;
  {
    std::lock_guard lock(state.mutex);
    if (open_window(state, label) == nullptr) return;
    auto it = state.listeners.find(label);
    if (it != state.listeners.end()) listeners = it->second;
  }
  WebWindow window(app, std::string(label));
  for (const Component& component : app.runtime().components) {
    if (component.on_window_event) component.on_window_event(app, window, event);
  }
  for (const auto& listener : listeners) listener(event);
}

bool fire_close_requested(const ApplicationHandle& app, std::string_view label) {
  {
    BackendState& state = state_of(app);
    std::lock_guard lock(state.mutex);
    WindowRecord* record = open_window(state, label);
    if (record == nullptr || record->page_stays) return false;
  }
  fire_window_event(app, label, NativeWindowEvent{NativeWindowEvent::Kind::kCloseRequested});
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (WindowRecord* record = open_window(state, label)) record->closed = true;
  return true;
}

void set_page_stays(const ApplicationHandle& app, std::string_view label, bool stays) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (WindowRecord* record = open_window(state, label)) record->page_stays = stays;
}

bool fire_quit(const ApplicationHandle& app) {
  {
    BackendState& state = state_of(app);
    std::lock_guard lock(state.mutex);
    for (const auto& [label, record] : state.windows) {
      if (!record.closed && record.page_stays) return false;
    }
  }
  backend::post_exit_request(app.runtime(), 0);
  return true;
}

bool fire_navigation(const ApplicationHandle& app, std::string_view label,
                     const url::Url& address) {
  auto options = options_of(app, label);
  if (!options || !options->navigation_hook) return false;
  return options->navigation_hook(address);
}

void fire_web_content_terminated(const ApplicationHandle& app, std::string_view label) {
  if (app.runtime().content_terminated_hook) {
    app.runtime().content_terminated_hook(WebView(app, std::string(label)));
  }
}

void fire_menu(const ApplicationHandle& app, std::string id) {
  if (app.runtime().menu_handler) app.runtime().menu_handler(app, MenuActivation{std::move(id)});
}

Result<MenuBar> build_menu(const ApplicationHandle& app) {
  if (!app.runtime().menu_builder) return fail("no menu builder");
  return app.runtime().menu_builder(app);
}

InvokeOutcome invoke(const ApplicationHandle& app, std::string_view label, std::string name,
                     Json args) {
  auto reply = std::make_shared<std::optional<Result<Json>>>();
  CommandCall call;
  call.name = name;
  call.command = std::move(name);
  call.args = std::move(args);
  call.webview = WebView(app, std::string(label));
  call.app = app;
  call.reply = CommandReply([reply](Result<Json> value) { *reply = std::move(value); });
  InvokeOutcome outcome;
  if (app.runtime().command_handler) outcome.handled = app.runtime().command_handler(call);
  outcome.reply = *reply;
  return outcome;
}

std::vector<ViewCall> view_calls(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.calls;
}

std::vector<EmittedEvent> emitted_events(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.events;
}

bool wait_for_events(const ApplicationHandle& app, std::size_t count,
                     std::chrono::milliseconds timeout) {
  BackendState& state = state_of(app);
  std::unique_lock lock(state.mutex);
  return state.changed.wait_for(lock, timeout, [&] { return state.events.size() >= count; });
}

std::vector<int> posted_exit_requests(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.posted_exits;
}

Result<Application> build_test_application(ApplicationBuilder builder) {
  AppContext context;
  context.package_identity.display_name = "Corvale";
  context.package_identity.version = semver::Version{0, 5, 1, "", ""};
  return build_application(std::move(builder), std::move(context));
}

}  // namespace testing
}  // namespace webshell
