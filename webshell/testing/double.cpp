#include "webshell/testing/double.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "webshell/core/runtime.h"

namespace webshell {
namespace testing {
namespace {

// All the state of one backend instance. Every field is read and written under `mutex`. `changed`
// is notified when a task is posted, when a stop is asked and when an event is delivered, which
// wakes both the run loop and wait_for_events.
struct DoubleState {
  std::mutex mutex;
  std::condition_variable changed;
  // Labels in the order their windows were created. Closed windows stay here, and a label reused
  // after its window closed appears again: creating, closing and recreating "main" leaves {"main",
  // "main"}.
  std::vector<std::string> order;
  // Closed windows keep their record with `closed` set, so window_record can still show them.
  // std::less<> lets the lookups take a string_view without building a string.
  std::map<std::string, WindowRecord, std::less<>> windows;
  std::map<std::string, std::vector<WindowListener>, std::less<>> listeners;
  // Operation name to error text. An operation that consults this map fails with the text for as
  // long as the entry exists.
  std::map<std::string, std::string, std::less<>> failures;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> downloads_dir;
  std::vector<Monitor> monitors{Monitor{"double", {0, 0}, {1920, 1080}, 1.0}};
  std::vector<ViewCall> calls;
  std::vector<EmittedEvent> events;
  // Exit codes in the order they were requested. A code is recorded even when its task ran at once
  // because no loop was active.
  std::vector<int> posted_exits;
  // The run loop: tasks posted while it runs wait for it; `stop` ends it.
  bool loop_active = false;
  // Set by do_stop and reset by do_open_loop, so a stop from an earlier run cannot end a new loop
  // at once.
  bool stop = false;
  // Tasks run first in, first out. Those still queued when the loop ends are dropped.
  std::deque<std::function<void()>> tasks;
};

// Answers every Backend hook from DoubleState. `state_` is public so that state_of and the test
// controls can reach it through the runtime.
class TestBackend final : public Backend {
 public:
  DoubleState state_;

 protected:
  Result<void> do_initialize(Runtime&) override { return {}; }
  bool do_post(Runtime& runtime, std::function<void()> task) override;
  bool do_post_exit_request(Runtime& runtime, int code, std::function<void()> task) override;
  void do_open_loop(Runtime& runtime) override;
  void do_run_loop(Runtime& runtime) override;
  void do_stop(Runtime& runtime) override;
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
};

using BackendState = DoubleState;

// The static_cast requires that the runtime's backend was made by make_backend. Any other backend
// type would be undefined behaviour here.
BackendState& state_of(const ApplicationHandle& app) {
  return static_cast<TestBackend&>(*detail::runtime_of(app).backend).state_;
}

// The injected error of an operation, if any. Caller holds the mutex.
std::optional<Error> injected(const BackendState& state, std::string_view operation) {
  auto it = state.failures.find(operation);
  if (it == state.failures.end()) return std::nullopt;
  return Error{it->second};
}

// A closed record counts as no window. The pointer stays valid only while the caller holds the
// mutex.
WindowRecord* open_window(BackendState& state, std::string_view label) {
  auto it = state.windows.find(label);
  if (it == state.windows.end() || it->second.closed) return nullptr;
  return &it->second;
}

// The injected failure is checked before the window lookup, so an injected error wins even when
// the window is closed. The label is stamped here, replacing the empty label the callers pass.
Result<void> record_view_call(const WebView& view, std::string_view operation, ViewCall call) {
  BackendState& state = state_of(view.app());
  std::lock_guard lock(state.mutex);
  if (auto error = injected(state, operation)) return std::unexpected(*error);
  if (open_window(state, view.label()) == nullptr) return fail("window not found");
  call.label = view.label();
  state.calls.push_back(std::move(call));
  return {};
}

// Reads have no injectable failure. They fail only when the window is missing or closed.
template <class T, class F>
Result<T> read_window(const NativeWindow& window, F read) {
  BackendState& state = state_of(window.app());
  std::lock_guard lock(state.mutex);
  WindowRecord* record = open_window(state, window.label());
  if (record == nullptr) return fail("window not found");
  return read(*record);
}

// `operation`, when named, answers its injected failure instead of changing anything.
template <class F>
Result<void> change_window(const NativeWindow& window, F change, std::string_view operation = {}) {
  BackendState& state = state_of(window.app());
  std::lock_guard lock(state.mutex);
  // An empty operation skips injection. Closing, moving, resizing and maximizing therefore cannot
  // be made to fail this way.
  if (!operation.empty()) {
    if (auto error = injected(state, operation)) return std::unexpected(*error);
  }
  WindowRecord* record = open_window(state, window.label());
  if (record == nullptr) return fail("window not found");
  change(*record);
  return {};
}

// A copy of a window's options for calling a hook without the lock.
std::optional<WebWindowOptions> options_of(const ApplicationHandle& app, std::string_view label) {
  // The copy is taken because std::mutex is not recursive. A hook that called back into the
  // backend while this lock was held would deadlock.
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  WindowRecord* record = open_window(state, label);
  if (record == nullptr) return std::nullopt;
  return record->options;
}

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<TestBackend>();
}

// ---- the run loop ------------------------------------------------------------------------

// Without a running loop a task runs at once on the posting thread: nothing runs on its own.
bool TestBackend::do_post(Runtime&, std::function<void()> task) {
  {
    // The lock is released before `task()` runs inline. The task may then post again or touch the
    // state without deadlocking.
    std::lock_guard lock(state_.mutex);
    if (state_.loop_active) {
      state_.tasks.push_back(std::move(task));
      state_.changed.notify_all();
      return true;
    }
  }
  task();
  return true;
}

bool TestBackend::do_post_exit_request(Runtime& runtime, int code, std::function<void()> task) {
  {
    std::lock_guard lock(state_.mutex);
    // The code is recorded before posting. A test can see it even when the task runs immediately.
    state_.posted_exits.push_back(code);
  }
  return do_post(runtime, std::move(task));
}

void TestBackend::do_open_loop(Runtime&) {
  std::lock_guard lock(state_.mutex);
  // Tasks posted before this point ran inline on their posting thread. From here on they queue.
  state_.loop_active = true;
  state_.stop = false;
}

// Runs what is posted until an exit request is taken; a loop left alone for ten seconds ends
// with status 0, so that a test that never asks to exit cannot hang.
void TestBackend::do_run_loop(Runtime&) {
  // Each wait has its own ten seconds, so a steady trickle of tasks keeps the loop alive. A wait
  // that times out returns false and breaks out.
  std::unique_lock lock(state_.mutex);
  while (true) {
    if (!state_.changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return state_.stop || !state_.tasks.empty(); })) {
      break;
    }
    // Stop is checked before the queue. Tasks still pending when stop arrives never run and are
    // cleared below.
    if (state_.stop) break;
    std::function<void()> task = std::move(state_.tasks.front());
    state_.tasks.pop_front();
    // The mutex is dropped while the task runs, so the task can post, stop or emit, all of which
    // lock it.
    lock.unlock();
    task();
    lock.lock();
  }
  // Later posts run inline again.
  state_.loop_active = false;
  state_.tasks.clear();
}

void TestBackend::do_stop(Runtime&) {
  std::lock_guard lock(state_.mutex);
  state_.stop = true;
  state_.changed.notify_all();
}

void TestBackend::do_deliver_to_pages(Runtime&, const std::optional<std::string>& label,
                                      const std::string& event, const Json& payload) {
  {
    std::lock_guard lock(state_.mutex);
    // The payload is dumped compactly (indent -1) with non-ASCII kept as is. Invalid UTF-8 becomes
    // the replacement character instead of throwing.
    state_.events.push_back(
        {label, event,
         payload.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace)});
  }
  // The notify comes after the lock is released. A waiter in wait_for_events wakes and can take
  // the mutex at once.
  state_.changed.notify_all();
}

void TestBackend::do_relaunch(Runtime&) {
  // std::_Exit ends the process with status 0, with no destructors and no atexit handlers, so the
  // function never returns.
  std::_Exit(0);
}

// ---- directories -------------------------------------------------------------------------

Result<std::filesystem::path> TestBackend::do_data_directory(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (auto error = injected(state, "data_directory")) return std::unexpected(*error);
  // An injected failure is reported ahead of an unset directory.
  if (!state.data_dir) return fail("no data directory");
  return *state.data_dir;
}

Result<std::filesystem::path> TestBackend::do_downloads_directory(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (auto error = injected(state, "downloads_directory")) return std::unexpected(*error);
  if (!state.downloads_dir) return fail("no home directory");
  return *state.downloads_dir;
}

// ---- window.h ----------------------------------------------------------------------------

std::optional<WebWindow> TestBackend::do_find_web_window(const ApplicationHandle& app,
                                                         std::string_view label) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  // A handle is only made for an open window. A closed label yields nullopt.
  if (open_window(state, label) == nullptr) return std::nullopt;
  return WebWindow(app, std::string(label));
}

std::map<std::string, WebWindow> TestBackend::do_list_web_windows(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  std::map<std::string, WebWindow> out;
  // The result is sorted by label, because std::map orders its keys. Closed windows are left out.
  for (const auto& [label, record] : state.windows) {
    if (!record.closed) out.emplace(label, WebWindow(app, label));
  }
  return out;
}

Result<bool> TestBackend::do_has_focus(const WebWindow& window) {
  BackendState& state = state_of(window.app());
  std::lock_guard lock(state.mutex);
  // Unlike do_is_focused, this query can be made to fail by injection.
  if (auto error = injected(state, "has_focus")) return std::unexpected(*error);
  WindowRecord* record = open_window(state, window.label());
  if (record == nullptr) return fail("window not found");
  return record->focused;
}

Result<WebWindow> TestBackend::do_new_web_window(const ApplicationHandle& app,
                                                 WebWindowOptions options) {
  Runtime& runtime = detail::runtime_of(app);
  BackendState& state = state_of(app);
  // The label is copied before `options` is moved into the record below.
  std::string label = options.label;
  {
    std::lock_guard lock(state.mutex);
    if (auto error = injected(state, "new_web_window")) return std::unexpected(*error);
    // Only an open window blocks the label. A closed one is replaced whole by insert_or_assign,
    // which resets its flags and counters.
    if (open_window(state, label) != nullptr) {
      return fail("a webview with label `" + label + "` already exists");
    }
    WindowRecord record;
    record.title = options.title;
    record.current_url = options.url.href();
    record.options = std::move(options);
    state.windows.insert_or_assign(label, std::move(record));
    state.order.push_back(label);
  }
  WebWindow window(app, label);
  // Components are told after the lock is released. Their on_window_created can therefore query or
  // change the new window.
  for (const Component& component : runtime.components) {
    if (component.on_window_created) component.on_window_created(app, window);
  }
  return window;
}

void TestBackend::do_add_window_listener(const WebWindow& window, WindowListener listener) {
  BackendState& state = state_of(window.app());
  std::lock_guard lock(state.mutex);
  // Listeners are stored per label even when no open window has it. Only an open window's
  // listener_count goes up.
  state.listeners[window.label()].push_back(std::move(listener));
  if (WindowRecord* record = open_window(state, window.label())) ++record->listener_count;
}

Result<void> TestBackend::do_set_window_title(const NativeWindow& window, std::string_view title) {
  return change_window(
      window, [&](WindowRecord& r) { r.title = title; }, "set_window_title");
}

Result<std::string> TestBackend::do_window_title(const NativeWindow& window) {
  // Not injectable, unlike setting the title.
  return read_window<std::string>(window, [](WindowRecord& r) { return r.title; });
}

Result<void> TestBackend::do_close_window(const NativeWindow& window) {
  // Only flags the record. Listeners are not told; fire_close_requested is the path that fires the
  // close event.
  return change_window(window, [](WindowRecord& r) { r.closed = true; });
}

// De-iconifies; focus is the window manager's to give, so it stays as the test set it.
Result<void> TestBackend::do_present_window(const NativeWindow& window) {
  return change_window(
      window,
      [](WindowRecord& r) {
        r.minimized = false;
        // present_count lets a test check how often a window was presented. Focus is left alone.
        ++r.present_count;
      },
      "present_window");
}

Result<url::Url> TestBackend::do_current_url(const WebView& view) {
  BackendState& state = state_of(view.app());
  std::string text;
  {
    std::lock_guard lock(state.mutex);
    if (auto error = injected(state, "current_url")) return std::unexpected(*error);
    WindowRecord* record = open_window(state, view.label());
    if (record == nullptr) return fail("window not found");
    // current_url holds a Result. An error placed there by set_current_url is returned as it is.
    if (!record->current_url) return std::unexpected(record->current_url.error());
    text = *record->current_url;
  }
  // Parsing happens outside the lock. A stored text that does not parse fails here.
  return url::parse(text);
}

Result<void> TestBackend::do_run_script(const WebView& view, std::string_view script) {
  return record_view_call(view, "run_script",
                          {ViewCall::Kind::kRunScript, "", std::string(script), 0});
}

Result<void> TestBackend::do_navigate_to(const WebView& view, const url::Url& address) {
  auto done =
      record_view_call(view, "navigate_to", {ViewCall::Kind::kNavigate, "", address.href(), 0});
  // The URL changes only when the call was recorded. That takes a second, separate lock inside
  // set_current_url.
  if (done) set_current_url(view.app(), view.label(), address.href());
  return done;
}

Result<void> TestBackend::do_reload_page(const WebView& view) {
  return record_view_call(view, "reload_page", {ViewCall::Kind::kReload, "", "", 0});
}

Result<void> TestBackend::do_set_page_zoom(const WebView& view, double factor) {
  // The zoom factor travels in the call's last field. Its text fields stay empty.
  return record_view_call(view, "set_page_zoom", {ViewCall::Kind::kSetZoom, "", "", factor});
}

Result<PhysicalSize> TestBackend::do_inner_size(const NativeWindow& window) {
  return read_window<PhysicalSize>(window, [](WindowRecord& r) { return r.size; });
}
Result<PhysicalSize> TestBackend::do_outer_size(const NativeWindow& window) {
  // This reports through inner_size, so inner and outer geometry coincide in this double. Position
  // below works the same way.
  return inner_size(window);
}
Result<PhysicalPosition> TestBackend::do_inner_position(const NativeWindow& window) {
  return read_window<PhysicalPosition>(window, [](WindowRecord& r) { return r.position; });
}
Result<PhysicalPosition> TestBackend::do_outer_position(const NativeWindow& window) {
  return inner_position(window);
}
Result<double> TestBackend::do_scale_factor(const NativeWindow& window) {
  // The scale, fullscreen, decorated, resizable and theme answers are fixed. They only check that
  // the window is open.
  return read_window<double>(window, [](WindowRecord&) { return 1.0; });
}
Result<bool> TestBackend::do_is_maximized(const NativeWindow& window) {
  return read_window<bool>(window, [](WindowRecord& r) { return r.maximized; });
}
Result<bool> TestBackend::do_is_minimized(const NativeWindow& window) {
  return read_window<bool>(window, [](WindowRecord& r) { return r.minimized; });
}
Result<bool> TestBackend::do_is_fullscreen(const NativeWindow& window) {
  return read_window<bool>(window, [](WindowRecord&) { return false; });
}
Result<bool> TestBackend::do_is_decorated(const NativeWindow& window) {
  return read_window<bool>(window, [](WindowRecord&) { return true; });
}
Result<bool> TestBackend::do_is_resizable(const NativeWindow& window) {
  return read_window<bool>(window, [](WindowRecord&) { return true; });
}
Result<bool> TestBackend::do_is_visible(const NativeWindow& window) {
  // A window counts as visible exactly when it is not minimized.
  return read_window<bool>(window, [](WindowRecord& r) { return !r.minimized; });
}
Result<bool> TestBackend::do_is_focused(const NativeWindow& window) {
  return read_window<bool>(window, [](WindowRecord& r) { return r.focused; });
}
Result<void> TestBackend::do_set_outer_position(const NativeWindow& window,
                                                PhysicalPosition position) {
  // This moves the one stored position, which is also what do_inner_position reports.
  return change_window(window, [&](WindowRecord& r) { r.position = position; });
}
Result<void> TestBackend::do_set_inner_size(const NativeWindow& window, PhysicalSize size) {
  return change_window(window, [&](WindowRecord& r) { r.size = size; });
}
Result<void> TestBackend::do_maximize(const NativeWindow& window) {
  return change_window(window, [](WindowRecord& r) { r.maximized = true; });
}
Result<std::vector<Monitor>> TestBackend::do_available_monitors(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.monitors;
}
Result<std::optional<Monitor>> TestBackend::do_primary_monitor(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  // An empty monitor list gives an empty optional, not an error.
  if (state.monitors.empty()) return std::optional<Monitor>();
  return std::optional<Monitor>(state.monitors.front());
}
Result<std::string> TestBackend::do_window_theme(const NativeWindow& window) {
  return read_window<std::string>(window, [](WindowRecord&) { return "light"; });
}

// ---- controls ----------------------------------------------------------------------------

void inject_failure(const ApplicationHandle& app, std::string operation, std::string text) {
  // A second call for the same operation replaces its text. Operations that consult the map are
  // "data_directory", "downloads_directory", "has_focus", "new_web_window", "set_window_title",
  // "present_window", "current_url", "run_script", "navigate_to", "reload_page" and
  // "set_page_zoom".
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
  // nullopt makes do_data_directory fail with "no data directory".
  state.data_dir = std::move(dir);
}

void set_downloads_directory(const ApplicationHandle& app,
                             std::optional<std::filesystem::path> dir) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  // nullopt makes do_downloads_directory fail with "no home directory".
  state.downloads_dir = std::move(dir);
}

std::vector<std::string> window_labels(const ApplicationHandle& app) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  // This returns creation order, closed windows and reused labels included.
  return state.order;
}

std::optional<WindowRecord> window_record(const ApplicationHandle& app, std::string_view label) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  // Unlike the Backend hooks, this also returns a closed window's record.
  auto it = state.windows.find(label);
  if (it == state.windows.end()) return std::nullopt;
  return it->second;
}

void set_current_url(const ApplicationHandle& app, std::string_view label,
                     Result<std::string> url) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  // An unknown or closed label is ignored. Passing an error makes later do_current_url calls fail
  // with it.
  if (WindowRecord* record = open_window(state, label)) record->current_url = std::move(url);
}

void set_focus(const ApplicationHandle& app, std::string_view label, bool focused) {
  BackendState& state = state_of(app);
  std::lock_guard lock(state.mutex);
  // Focus changes only through this control or the test's own setup. Presenting a window never
  // sets it.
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
  // An empty optional leaves that field as it was.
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
  // This does nothing when the window is closed or has no hook. The hook runs on a copy of the
  // options, outside the lock.
  auto options = options_of(app, label);
  if (!options || !options->page_load_hook) return;
  options->page_load_hook(WebView(app, std::string(label)), event);
}

WindowOpenDecision fire_new_window(const ApplicationHandle& app, std::string_view label,
                                   const url::Url& address, WindowOpenRequest request) {
  auto options = options_of(app, label);
  // A closed window, or one with no hook, denies the new window.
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
    // Listeners are copied so they run without the lock. A listener added while the event is
    // delivered misses this event.
    if (it != state.listeners.end()) listeners = it->second;
  }
  detail::notify_window_event(detail::runtime_of(app), WebWindow(app, std::string(label)),
                              listeners, event);
}

bool fire_close_requested(const ApplicationHandle& app, std::string_view label) {
  {
    BackendState& state = state_of(app);
    std::lock_guard lock(state.mutex);
    WindowRecord* record = open_window(state, label);
    // A window whose page stays refuses the close. No event fires and nothing changes.
    if (record == nullptr || record->page_stays) return false;
  }
  fire_window_event(app, label, NativeWindowEvent{NativeWindowEvent::Kind::kCloseRequested});
  // The record is looked up again after the listeners ran. They may have closed or replaced the
  // window meanwhile.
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
    // Any open window whose page stays vetoes quitting. Closed windows are ignored.
    for (const auto& [label, record] : state.windows) {
      if (!record.closed && record.page_stays) return false;
    }
  }
  Runtime& runtime = detail::runtime_of(app);
  // The exit is asked for with status 0 through the backend's public call.
  runtime.backend->post_exit_request(runtime, 0);
  return true;
}

void fire_web_content_terminated(const ApplicationHandle& app, std::string_view label) {
  // This is a no-op when the runtime has no hook.
  if (detail::runtime_of(app).content_terminated_hook) {
    detail::runtime_of(app).content_terminated_hook(WebView(app, std::string(label)));
  }
}

void fire_menu(const ApplicationHandle& app, std::string id) {
  if (detail::runtime_of(app).menu_handler)
    detail::runtime_of(app).menu_handler(app, MenuActivation{std::move(id)});
}

Result<MenuBar> build_menu(const ApplicationHandle& app) {
  // A missing builder is an error, not an empty menu bar.
  if (!detail::runtime_of(app).menu_builder) return fail("no menu builder");
  return detail::runtime_of(app).menu_builder(app);
}

InvokeOutcome invoke(const ApplicationHandle& app, std::string_view label, std::string name,
                     Json args) {
  // The reply slot is shared with the callback, so a reply sent after invoke returns still writes
  // to live storage. Only a reply made before the handler returns shows in the outcome.
  auto reply = std::make_shared<std::optional<Result<Json>>>();
  CommandCall call;
  // `name` is copied into `call.name` before being moved into `call.command`, so both hold the
  // same text.
  call.name = name;
  call.command = std::move(name);
  call.args = std::move(args);
  call.webview = WebView(app, std::string(label));
  call.app = app;
  call.reply = CommandReply([reply](Result<Json> value) { *reply = std::move(value); });
  InvokeOutcome outcome;
  if (detail::runtime_of(app).command_handler)
    outcome.handled = detail::runtime_of(app).command_handler(call);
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
  // `count` is the total of events since the backend began, not new ones. With two already
  // delivered, a count of 3 waits for one more. The result is false on timeout.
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
  // Each call builds a fresh backend, so tests share no state. The display name and version are
  // fixed.
  return build_application(std::move(builder), std::move(context), make_backend());
}

}  // namespace testing
}  // namespace webshell
