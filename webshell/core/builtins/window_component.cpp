// "plugin:window|...": the read-only window queries.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/core/app.h"
#include "webshell/core/builtins/parts.h"
#include "webshell/core/command_table.h"

namespace webshell::builtins {
namespace {

using WindowQuery = std::function<void(const CommandCall&, const NativeWindow&)>;

// Length of the part shared by the half-open ranges [a0,a1) and [b0,b1), never below 0. For
// example, [0,100) and [80,200) give 20, while disjoint ranges give 0.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// The display that holds the largest part of the window, if any.
Result<std::optional<Monitor>> monitor_of(const NativeWindow& window) {
  auto position = outer_position(window);
  // Any of the three lookups failing passes its error on unchanged, and no monitor is chosen.
  if (!position) return std::unexpected(position.error());
  auto size = outer_size(window);
  if (!size) return std::unexpected(size.error());
  auto monitors = available_monitors(window.app());
  if (!monitors) return std::unexpected(monitors.error());
  std::optional<Monitor> best;
  std::int64_t best_area = 0;
  for (const Monitor& m : *monitors) {
    // Sums are taken in 64 bits so that a signed 32-bit position plus an unsigned 32-bit size
    // cannot overflow. For example, a window at x=1800, width 400, overlaps [0,1920) by 120 and
    // [1920,3840) by 280.
    std::int64_t w = overlap(position->x, std::int64_t{position->x} + size->width, m.position.x,
                             std::int64_t{m.position.x} + m.size.width);
    std::int64_t h = overlap(position->y, std::int64_t{position->y} + size->height, m.position.y,
                             std::int64_t{m.position.y} + m.size.height);
    // A strict comparison keeps the earlier monitor on a tie. A window overlapping no display
    // keeps best_area at 0 and yields nullopt.
    if (w * h > best_area) {
      best_area = w * h;
      best = m;
    }
  }
  return best;
}

Json optional_monitor(std::optional<Monitor> monitor) {
  // No monitor is sent to the page as JSON null rather than as an error.
  return monitor ? to_json(*monitor) : Json(nullptr);
}

Json monitor_list(std::vector<Monitor> monitors) {
  Json list = Json::array();
  for (const Monitor& m : monitors) list.push_back(to_json(m));
  return list;
}

void monitor_from_point(const CommandCall& call) {
  auto x = call.args.find("x");
  auto y = call.args.find("y");
  // Both coordinates must be present and numeric, or the call fails before any monitor is read.
  if (x == call.args.end() || y == call.args.end() || !x->is_number() || !y->is_number()) {
    return call.reply.error("missing point");
  }
  const double px = x->get<double>();
  const double py = y->get<double>();
  auto monitors = available_monitors(call.app);
  if (!monitors) return call.reply.error(monitors.error().text);
  for (const Monitor& m : *monitors) {
    // Edges are half-open. A point at x=1920 on a display spanning [0,1920) belongs to the display
    // to its right, not this one.
    if (px >= m.position.x && px < double(m.position.x) + m.size.width && py >= m.position.y &&
        py < double(m.position.y) + m.size.height) {
      return call.reply.ok(to_json(m));
    }
  }
  // A point outside every display is not an error: the reply is null.
  call.reply.ok(nullptr);
}

// The plain variant turns the result into JSON directly and suits booleans, numbers and text.
template <class T>
WindowQuery query(Result<T> (*operation)(const NativeWindow&)) {
  return [operation](const CommandCall& call, const NativeWindow& window) {
    reply_with(call, operation(window));
  };
}
// Sizes and positions need the to_json overloads to become objects, so they take this variant.
template <class T>
WindowQuery geometry(Result<T> (*operation)(const NativeWindow&)) {
  return [operation](const CommandCall& call, const NativeWindow& window) {
    reply_with(call, operation(window), [](T value) { return to_json(value); });
  };
}
// These answers are fixed and never ask the window.
WindowQuery constant(bool value) {
  return [value](const CommandCall& call, const NativeWindow&) { call.reply.ok(value); };
}

const std::map<std::string, WindowQuery, std::less<>>& window_queries() {
  // The table is built once, on first use, and std::less<> lets the lookup take the command name
  // without building a new key.
  static const std::map<std::string, WindowQuery, std::less<>> queries = {
      {"inner_size", geometry(&inner_size)},
      {"outer_size", geometry(&outer_size)},
      {"inner_position", geometry(&inner_position)},
      {"outer_position", geometry(&outer_position)},
      {"scale_factor", query(&scale_factor)},
      {"is_maximized", query(&is_maximized)},
      {"is_minimized", query(&is_minimized)},
      {"is_fullscreen", query(&is_fullscreen)},
      {"is_decorated", query(&is_decorated)},
      {"is_resizable", query(&is_resizable)},
      {"is_maximizable", query(&is_resizable)},
      {"is_visible", query(&is_visible)},
      {"is_focused", query(&is_focused)},
      {"title", query(&window_title)},
      {"theme", query(&window_theme)},
      {"is_closable", constant(true)},
      {"is_minimizable", constant(true)},
      {"is_enabled", constant(true)},
      {"is_always_on_top", constant(false)},
      {"current_monitor",
       [](const CommandCall& call, const NativeWindow& window) {
         // A failure to read the geometry or the monitors becomes an error reply, while no
         // matching monitor becomes null.
         reply_with(call, monitor_of(window), optional_monitor);
       }},
  };
  return queries;
}

// The commands that name no window.
using AppCommand = void (*)(const CommandCall& call);

// find_handler scans this table in order and compares names byte for byte.
constexpr NamedHandler<AppCommand> kAppWideCommands[] = {
    {"get_all_windows",
     [](const CommandCall& call) {
       Json labels = Json::array();
       // Only the labels are sent, in the order list_web_windows yields them.
       for (const auto& [label, window] : list_web_windows(call.app)) labels.push_back(label);
       call.reply.ok(std::move(labels));
     }},
    {"available_monitors",
     [](const CommandCall& call) { reply_with(call, available_monitors(call.app), monitor_list); }},
    {"primary_monitor",
     [](const CommandCall& call) {
       reply_with(call, primary_monitor(call.app), optional_monitor);
     }},
    {"monitor_from_point", monitor_from_point},
};

using WebViewCommand = void (*)(const CommandCall& call);

void all_webviews(const CommandCall& call) {
  Json views = Json::array();
  for (const auto& [label, window] : list_web_windows(call.app)) {
    Json view = Json::object();
    view["label"] = label;
    // Each view is reported under its window's label, since every window here holds one web view.
    view["windowLabel"] = label;
    views.push_back(std::move(view));
  }
  call.reply.ok(std::move(views));
}

// The web view fills its window's content area.
template <auto Measure>
void webview_geometry(const CommandCall& call) {
  // The target is the "label" argument when it is a text, otherwise the caller's own window.
  auto window = find_web_window(call.app, target_label(call));
  if (!window) return call.reply.error("webview not found");
  // Measure is inner_position or inner_size, so the view's geometry is the window's content area.
  reply_with(call, Measure(window->native()), [](auto value) { return to_json(value); });
}

constexpr NamedHandler<WebViewCommand> kWebViewCommands[] = {
    {"get_all_webviews", all_webviews},
    {"webview_position", webview_geometry<inner_position>},
    {"webview_size", webview_geometry<inner_size>},
};

// App-wide commands are tried first and need no window. Only a known query looks up the target
// window.
bool invoke_window(CommandCall& call) {
  // Arguments that are not an object are replaced by an empty one, so handlers can look up keys
  // without checking the type.
  if (!call.args.is_object()) call.args = Json::object();
  if (const AppCommand* command = find_handler<AppCommand>(kAppWideCommands, call.command)) {
    (*command)(call);
    return true;
  }
  const auto& queries = window_queries();
  auto query_it = queries.find(call.command);
  // An unknown command returns false so the dispatcher, not this component, decides the reply.
  if (query_it == queries.end()) return false;
  auto window = find_web_window(call.app, target_label(call));
  if (!window) {
    call.reply.error("window not found");
    // The command is known, so true is returned even though the reply is an error.
    return true;
  }
  query_it->second(call, window->native());
  return true;
}

}  // namespace

Component window_component() {
  Component component;
  component.name = "window";
  // Only invoke is set. Setup, page scripts and event hooks stay empty for this component.
  component.invoke = invoke_window;
  return component;
}

Component webview_component() {
  Component component;
  component.name = "webview";
  component.invoke = [](CommandCall& call) {
    if (!call.args.is_object()) call.args = Json::object();
    const WebViewCommand* command = find_handler<WebViewCommand>(kWebViewCommands, call.command);
    // False leaves the reply unsettled for the dispatcher to answer.
    if (command == nullptr) return false;
    (*command)(call);
    return true;
  };
  return component;
}

}  // namespace webshell::builtins
