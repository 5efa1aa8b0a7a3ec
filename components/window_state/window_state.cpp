#include "components/window_state/window_state.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webshell/core/app.h"

namespace webshell::components {
namespace {

// Where an applied window is on its way to: read back after the apply, so a size the
// backend held within the display is what it waits for.
struct Settling {
  std::optional<PhysicalPosition> position;
  std::optional<PhysicalSize> size;
  bool maximized = false;
  std::chrono::steady_clock::time_point deadline;
};

// Long enough for a window manager on a busy machine to map and place the window.
constexpr std::chrono::seconds kSettleBound{5};

bool arrived(const Settling& target, const WindowSnapshot& now) {
  if (target.maximized) return now.maximized;
  if (now.maximized) return false;
  return (!target.size || now.size == *target.size) &&
         (!target.position || now.position == *target.position);
}

struct WindowState {
  std::function<bool(std::string_view)> filter;
  WindowStateFlags flags;
  std::mutex map_mutex;
  WindowStateMap map;
  // Held while a saved record is applied; events that the applying itself causes are not
  // recorded. The flag, not a try_lock, tells the event handlers, because a backend may report
  // those events synchronously on the applying thread.
  std::mutex apply_mutex;
  std::atomic<bool> applying{false};
  // A window manager answers after the apply has returned: the window passes through other
  // places (and sizes) before it arrives where it was put. Until it has arrived, or the bound
  // has passed, its moves and resizes are not recorded. Under map_mutex.
  std::map<std::string, Settling> settling;
  // Each window's latest series of moves. Under map_mutex.
  std::map<std::string, std::optional<MoveSeries>> moves;
};

Result<WindowSnapshot> snapshot(const NativeWindow& window) {
  WindowSnapshot s;
  auto size = inner_size(window);
  auto position = outer_position(window);
  auto maximized = is_maximized(window);
  auto minimized = is_minimized(window);
  if (!size || !position || !maximized || !minimized) return fail("window state unreadable");
  s.size = *size;
  s.position = *position;
  s.maximized = *maximized;
  s.minimized = *minimized;
  // Secondary properties: a failed read keeps the record's defaults.
  s.visible = is_visible(window).value_or(true);
  s.decorated = is_decorated(window).value_or(true);
  s.resizable = is_resizable(window).value_or(true);
  s.fullscreen = is_fullscreen(window).value_or(false);
  return s;
}

void load(WindowState& state, const ApplicationHandle& app) {
  auto dir = data_directory(app);
  if (!dir) return;
  auto parsed = read_window_state_file(*dir);
  if (!parsed) return;
  std::lock_guard lock(state.map_mutex);
  state.map = std::move(*parsed);
}

void apply(WindowState& state, const ApplicationHandle& app, const WebWindow& window) {
  std::lock_guard apply_lock(state.apply_mutex);
  state.applying = true;
  const NativeWindow native = window.native();
  std::optional<SavedWindowRecord> saved;
  {
    std::lock_guard lock(state.map_mutex);
    auto it = state.map.find(window.label());
    if (it != state.map.end() && it->second != SavedWindowRecord{}) saved = it->second;
  }
  if (!saved) {
    if (auto now = snapshot(native)) {
      std::lock_guard lock(state.map_mutex);
      state.map[window.label()] = first_record(*now, state.flags);
    }
  } else {
    auto monitors = available_monitors(app).value_or(std::vector<Monitor>{});
    ApplyPlan plan = plan_apply(*saved, monitors, state.flags);
    // Errors are dropped: the window stays as far as it got.
    bool ok = true;
    if (plan.move_to) ok = set_outer_position(native, *plan.move_to).has_value();
    if (ok && plan.resize_to) ok = set_inner_size(native, *plan.resize_to).has_value();
    if (ok && plan.maximize) (void)maximize(native);
    Settling target;
    if (plan.move_to) target.position = outer_position(native).value_or(*plan.move_to);
    if (plan.resize_to) target.size = inner_size(native).value_or(*plan.resize_to);
    target.maximized = plan.maximize;
    target.deadline = std::chrono::steady_clock::now() + kSettleBound;
    if (target.position || target.size || target.maximized) {
      std::lock_guard lock(state.map_mutex);
      state.settling[window.label()] = target;
    }
  }
  {
    std::lock_guard lock(state.map_mutex);
    state.map.try_emplace(window.label(), SavedWindowRecord{});
  }
  state.applying = false;
}

void follow(WindowState& state, const WebWindow& window, const NativeWindowEvent& event) {
  using Kind = NativeWindowEvent::Kind;
  if (event.kind != Kind::kResized && event.kind != Kind::kMoved &&
      event.kind != Kind::kMaximizedChanged && event.kind != Kind::kCloseRequested) {
    return;
  }
  if (!state.filter(window.label())) return;
  if (event.kind != Kind::kCloseRequested && state.applying) return;
  auto now = snapshot(window.native());
  if (!now) return;
  std::lock_guard lock(state.map_mutex);
  if (event.kind != Kind::kCloseRequested) {
    if (auto settling = state.settling.find(window.label()); settling != state.settling.end()) {
      const bool bound_passed = std::chrono::steady_clock::now() >= settling->second.deadline;
      const bool done = arrived(settling->second, *now);
      // A maximize or un-maximize the apply did not ask for is the user's, even when the
      // window's arrival went unseen.
      const bool departed =
          event.kind == Kind::kMaximizedChanged && now->maximized != settling->second.maximized;
      if (done || bound_passed || departed) state.settling.erase(settling);
      // The step that arrives is the applied state itself.
      if (!bound_passed && !departed) return;
    }
  }
  auto it = state.map.find(window.label());
  if (it == state.map.end()) return;
  SavedWindowRecord& record = it->second;
  auto& series = state.moves[window.label()];
  const auto at = std::chrono::steady_clock::now();
  switch (event.kind) {
    case Kind::kResized:
      record_resized(record, event.size, *now, state.flags);
      break;
    case Kind::kMoved:
      record_moved(record, event.position, *now, state.flags, series, at);
      break;
    case Kind::kMaximizedChanged:
      record_maximized_changed(record, *now, state.flags, series, at);
      break;
    default:
      record_current(it->second, *now, state.flags);
      break;
  }
}

void save(WindowState& state, const ApplicationHandle& app) {
  WindowStateMap map;
  {
    std::lock_guard lock(state.map_mutex);
    for (auto& [label, record] : state.map) {
      auto window = find_web_window(app, label);
      if (!window) continue;
      auto now = snapshot(window->native());
      if (!now) return;
      record_current(record, *now, state.flags);
    }
    map = state.map;
  }
  auto dir = data_directory(app);
  if (!dir) return;
  (void)write_window_state_file(*dir, map);
}

}  // namespace

Component window_state_component(std::function<bool(std::string_view)> filter,
                                 WindowStateFlags flags) {
  auto state = std::make_shared<WindowState>();
  state->filter = std::move(filter);
  state->flags = flags;

  Component component;
  component.name = "window-state";
  component.setup = [state](const ApplicationHandle& app, const Json&) -> Result<void> {
    load(*state, app);
    return {};
  };
  component.invoke = [](CommandCall&) { return false; };
  component.on_window_created = [state](const ApplicationHandle& app, const WebWindow& window) {
    if (!state->filter(window.label())) return;
    apply(*state, app, window);
  };
  component.on_window_event = [state](const ApplicationHandle&, const WebWindow& window,
                                      const NativeWindowEvent& event) {
    follow(*state, window, event);
  };
  component.on_run_event = [state](const ApplicationHandle& app, const RunLoopEvent& event) {
    if (event.kind == RunLoopEvent::Kind::kExit) save(*state, app);
  };
  return component;
}

}  // namespace webshell::components
