// The window operations: each goes to the application's backend.
#include "webshell/core/app.h"
#include "webshell/core/runtime.h"

namespace webshell {
namespace {

// Dereferences the runtime's backend pointer without checking it, so every operation below assumes
// the application's runtime already has its backend; the handle's application is the only route to
// it.
Backend& backend_of(const ApplicationHandle& app) {
  return *detail::runtime_of(app).backend;
}

}  // namespace

// No label lookup happens here: the label goes to the backend as given, and the backend's answer
// passes back unchanged, absent when no web window has that label.
std::optional<WebWindow> find_web_window(const ApplicationHandle& app, std::string_view label) {
  return backend_of(app).find_web_window(app, label);
}
std::map<std::string, WebWindow> list_web_windows(const ApplicationHandle& app) {
  return backend_of(app).list_web_windows(app);
}
Result<bool> has_focus(const WebWindow& window) {
  return backend_of(window.app()).has_focus(window);
}
// The options are moved into the backend, so their hooks and opener token go with them and the
// caller's copy is left moved-from.
Result<WebWindow> new_web_window(const ApplicationHandle& app, WebWindowOptions options) {
  return backend_of(app).new_web_window(app, std::move(options));
}
// The listener is moved into the backend; returning the call's void result keeps the same shape as
// the other operations.
void add_window_listener(const WebWindow& window, WindowListener listener) {
  return backend_of(window.app()).add_window_listener(window, std::move(listener));
}
// Needs no backend: a web view's label equals its window's label, so the host window is built from
// the same application and label, with no check that the window still exists.
NativeWindow host_window(const WebView& view) {
  return NativeWindow(view.app(), view.label());
}
// Reads the label straight from the handle, so a label comes back even for a window that has since
// closed.
std::string window_label(const NativeWindow& window) {
  return window.label();
}
Result<void> set_window_title(const NativeWindow& window, std::string_view title) {
  return backend_of(window.app()).set_window_title(window, title);
}
Result<std::string> window_title(const NativeWindow& window) {
  return backend_of(window.app()).window_title(window);
}
Result<void> close_window(const NativeWindow& window) {
  return backend_of(window.app()).close_window(window);
}
// Whether the window actually comes to the front is left to the backend and the window manager; a
// success result does not promise focus.
Result<void> present_window(const NativeWindow& window) {
  return backend_of(window.app()).present_window(window);
}
Result<url::Url> current_url(const WebView& view) {
  return backend_of(view.app()).current_url(view);
}
Result<void> run_script(const WebView& view, std::string_view script) {
  return backend_of(view.app()).run_script(view, script);
}
Result<void> navigate_to(const WebView& view, const url::Url& address) {
  return backend_of(view.app()).navigate_to(view, address);
}
Result<void> reload_page(const WebView& view) {
  return backend_of(view.app()).reload_page(view);
}
// The factor is forwarded unchecked; any range rule belongs to the backend.
Result<void> set_page_zoom(const WebView& view, double factor) {
  return backend_of(view.app()).set_page_zoom(view, factor);
}
Result<PhysicalSize> inner_size(const NativeWindow& window) {
  return backend_of(window.app()).inner_size(window);
}
Result<PhysicalSize> outer_size(const NativeWindow& window) {
  return backend_of(window.app()).outer_size(window);
}
Result<PhysicalPosition> inner_position(const NativeWindow& window) {
  return backend_of(window.app()).inner_position(window);
}
Result<PhysicalPosition> outer_position(const NativeWindow& window) {
  return backend_of(window.app()).outer_position(window);
}
Result<double> scale_factor(const NativeWindow& window) {
  return backend_of(window.app()).scale_factor(window);
}
Result<bool> is_maximized(const NativeWindow& window) {
  return backend_of(window.app()).is_maximized(window);
}
Result<bool> is_minimized(const NativeWindow& window) {
  return backend_of(window.app()).is_minimized(window);
}
Result<bool> is_fullscreen(const NativeWindow& window) {
  return backend_of(window.app()).is_fullscreen(window);
}
Result<bool> is_decorated(const NativeWindow& window) {
  return backend_of(window.app()).is_decorated(window);
}
Result<bool> is_resizable(const NativeWindow& window) {
  return backend_of(window.app()).is_resizable(window);
}
Result<bool> is_visible(const NativeWindow& window) {
  return backend_of(window.app()).is_visible(window);
}
Result<bool> is_focused(const NativeWindow& window) {
  return backend_of(window.app()).is_focused(window);
}
// Position and size are in physical pixels and passed as given, so a caller holding logical values
// must scale them by the window's scale factor first.
Result<void> set_outer_position(const NativeWindow& window, PhysicalPosition position) {
  return backend_of(window.app()).set_outer_position(window, position);
}
Result<void> set_inner_size(const NativeWindow& window, PhysicalSize size) {
  return backend_of(window.app()).set_inner_size(window, size);
}
Result<void> maximize(const NativeWindow& window) {
  return backend_of(window.app()).maximize(window);
}
Result<std::vector<Monitor>> available_monitors(const ApplicationHandle& app) {
  return backend_of(app).available_monitors(app);
}
// The outer result carries a failure; an empty inner optional means the backend found no primary
// monitor, which is not an error.
Result<std::optional<Monitor>> primary_monitor(const ApplicationHandle& app) {
  return backend_of(app).primary_monitor(app);
}
Result<std::string> window_theme(const NativeWindow& window) {
  return backend_of(window.app()).window_theme(window);
}

// Like the window operations, the directory queries are resolved by the application's backend, so
// each platform decides where data and downloads live.
Result<std::filesystem::path> data_directory(const ApplicationHandle& app) {
  return backend_of(app).data_directory(app);
}
Result<std::filesystem::path> downloads_directory(const ApplicationHandle& app) {
  return backend_of(app).downloads_directory(app);
}

}  // namespace webshell
