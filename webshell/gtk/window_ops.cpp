// The window and web-view operations of window.h. Each runs on the main thread; called from
// another thread it waits for the main loop's answer.
#include <algorithm>
#include <utility>

#include "webshell/core/app.h"
#include "webshell/gtk/backend_state.h"
#include "webshell/gtk/compat.h"
#include "webshell/gtk/main_thread.h"
#include "webshell/gtk/native.h"
#include "webshell/gtk/window_geometry.h"
#include "webshell/gtk/windows.h"

namespace webshell {
namespace {

using gtk::WindowEntry;

// Also the answer when call_on_main returns nothing for calls that need no window.
Error not_running() {
  return Error{"the application is not running"};
}
Error no_window(const std::string& label) {
  return Error{"window not found: " + label};
}

// Runs f(entry) on the main thread for the window with this label.
template <class F>
auto with_window(const ApplicationHandle& app, const std::string& label, F f)
    -> std::invoke_result_t<F&, WindowEntry&> {
  using R = std::invoke_result_t<F&, WindowEntry&>;
  // An unknown label gives the no_window error from inside the main-thread call. An empty answer
  // from call_on_main becomes not_running.
  Runtime& runtime = webshell::detail::runtime_of(app);
  auto answer = gtk::call_on_main(runtime, [&runtime, &label, &f]() -> R {
    WindowEntry* entry = gtk::find_entry(runtime, label);
    if (entry == nullptr) return std::unexpected(no_window(label));
    return f(*entry);
  });
  if (!answer) return std::unexpected(not_running());
  return std::move(*answer);
}

GtkWindow* window_of(WindowEntry& entry) {
  return entry.window.get();
}
GdkWindowState state_of(WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window.get()));
  // An unrealized window has no GdkWindow and reports no state bits, so maximized, minimized and
  // fullscreen all read false.
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
}
PhysicalSize physical(int width, int height, int scale) {
  // Negative logical sizes clamp to 0 before scaling; 800 by 600 at scale 2 becomes 1600 by 1200.
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width) * scale),
                      static_cast<std::uint32_t>(std::max(0, height) * scale)};
}

Monitor monitor_record(GdkMonitor* monitor, int index) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // The geometry is in logical pixels, so position and size are multiplied by the monitor's scale,
  // which is at least 1. A monitor without a model is named by its index, as in "Monitor 2".
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  Monitor out;
  out.name = model != nullptr ? model : "Monitor " + std::to_string(index);
  out.position = PhysicalPosition{area.x * scale, area.y * scale};
  out.size = physical(area.width, area.height, scale);
  out.scale_factor = scale;
  return out;
}

}  // namespace

std::optional<WebWindow> gtk::GtkBackend::do_find_web_window(const ApplicationHandle& app,
                                                             std::string_view label) {
  Runtime& runtime = webshell::detail::runtime_of(app);
  std::string wanted(label);
  // Only existence is checked on the main thread. The returned WebWindow holds just the label, so
  // the window can still close afterwards.
  auto found = gtk::call_on_main(runtime, [&runtime, &wanted]() -> bool {
    return gtk::find_entry(runtime, wanted) != nullptr;
  });
  if (!found || !*found) return std::nullopt;
  return WebWindow(app, wanted);
}

std::map<std::string, WebWindow> gtk::GtkBackend::do_list_web_windows(
    const ApplicationHandle& app) {
  Runtime& runtime = webshell::detail::runtime_of(app);
  // The labels are copied on the main thread and the handles are built here. When the application
  // is not running, the map is empty.
  auto labels = gtk::call_on_main(runtime, [&runtime]() {
    std::vector<std::string> out;
    for (const auto& [label, entry] : gtk::backend_state(runtime).windows) out.push_back(label);
    return out;
  });
  std::map<std::string, WebWindow> windows;
  if (!labels) return windows;
  for (const std::string& label : *labels) windows.emplace(label, WebWindow(app, label));
  return windows;
}

Result<bool> gtk::GtkBackend::do_has_focus(const WebWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<bool> {
    // True when the window is the active toplevel; do_is_focused answers the same way.
    return gtk_window_is_active(window_of(e)) != FALSE;
  });
}

// The result is discarded, so a listener for an unknown label or a stopped application is dropped
// without notice.
void gtk::GtkBackend::do_add_window_listener(const WebWindow& window, WindowListener listener) {
  (void)with_window(window.app(), window.label(), [&listener](WindowEntry& e) -> Result<void> {
    e.listeners.push_back(std::move(listener));
    return {};
  });
}

Result<void> gtk::GtkBackend::do_set_window_title(const NativeWindow& window,
                                                  std::string_view title) {
  std::string text(title);
  return with_window(window.app(), window.label(), [&text](WindowEntry& e) -> Result<void> {
    gtk_window_set_title(window_of(e), text.c_str());
    return {};
  });
}

Result<std::string> gtk::GtkBackend::do_window_title(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<std::string> {
    const gchar* title = gtk_window_get_title(window_of(e));
    return std::string(title != nullptr ? title : "");
  });
}

Result<void> gtk::GtkBackend::do_close_window(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<void> {
    // gtk_window_close emits delete-event, whose handler asks the page first, so the window may
    // stay open.
    gtk::request_close(e);
    return {};
  });
}

Result<void> gtk::GtkBackend::do_present_window(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<void> {
    // Restores a minimized window before raising it.
    gtk_window_deiconify(window_of(e));
    // GDK_CURRENT_TIME outside an event (a notification's click arrives over D-Bus).
    gtk_window_present_with_time(window_of(e), gtk_get_current_event_time());
    return {};
  });
}

Result<url::Url> gtk::GtkBackend::do_current_url(const WebView& view) {
  return with_window(view.app(), view.label(), [](WindowEntry& e) -> Result<url::Url> {
    const gchar* uri = webkit_web_view_get_uri(e.view.get());
    // A view that has loaded nothing has no address; that is reported as an error, not as an empty
    // URL.
    if (uri == nullptr || uri[0] == '\0') return fail("the web view has no address");
    return url::parse(uri);
  });
}

Result<void> gtk::GtkBackend::do_run_script(const WebView& view, std::string_view script) {
  std::string text(script);
  return with_window(view.app(), view.label(), [&text](WindowEntry& e) -> Result<void> {
    // There is no cancellable and no callback, so the script's result and any error it raises are
    // not reported. The length is passed explicitly rather than relying on NUL termination.
    webkit_web_view_evaluate_javascript(e.view.get(), text.c_str(),
                                        static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
  });
}

Result<void> gtk::GtkBackend::do_navigate_to(const WebView& view, const url::Url& address) {
  std::string uri = address.href();
  return with_window(view.app(), view.label(), [&uri](WindowEntry& e) -> Result<void> {
    webkit_web_view_load_uri(e.view.get(), uri.c_str());
    return {};
  });
}

Result<void> gtk::GtkBackend::do_reload_page(const WebView& view) {
  return with_window(view.app(), view.label(), [](WindowEntry& e) -> Result<void> {
    // Passes along whether the web process ended; that flag is set on termination and cleared when
    // a load commits.
    gtk::compat::reload(e.view.get(), e.web_process_ended);
    return {};
  });
}

Result<void> gtk::GtkBackend::do_set_page_zoom(const WebView& view, double factor) {
  // Written negated so that NaN is rejected along with zero and negatives. The check runs before
  // going to the main thread.
  if (!(factor > 0)) return fail("the zoom factor must be positive");
  return with_window(view.app(), view.label(), [factor](WindowEntry& e) -> Result<void> {
    // This is WebKit's zoom level, where 1 is unscaled.
    webkit_web_view_set_zoom_level(e.view.get(), factor);
    return {};
  });
}

Result<PhysicalSize> gtk::GtkBackend::do_inner_size(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<PhysicalSize> {
    // The content size leaves out the menu bar, so this is the web view's size scaled to physical
    // pixels.
    GdkRectangle content = gtk::content_size(e);
    return physical(content.width, content.height, scale_of(e));
  });
}

Result<PhysicalSize> gtk::GtkBackend::do_outer_size(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<PhysicalSize> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_of(e)));
    int width = 0;
    int height = 0;
    // A realized window reports its frame extents, which include the window manager's decorations.
    // Otherwise GTK's window size is used, which has none.
    if (gdk != nullptr) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(window_of(e), &width, &height);
    }
    return physical(width, height, scale_of(e));
  });
}

Result<PhysicalPosition> gtk::GtkBackend::do_inner_position(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<PhysicalPosition> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_of(e)));
    int x = 0;
    int y = 0;
    // The GdkWindow's origin is the client area's top-left, where the menu bar (if any) begins.
    // Without a GdkWindow, GTK's own position is used.
    if (gdk != nullptr) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(window_of(e), &x, &y);
    }
    int scale = scale_of(e);
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<PhysicalPosition> gtk::GtkBackend::do_outer_position(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<PhysicalPosition> {
    int x = 0;
    int y = 0;
    // This is the position GTK reports for the window, in logical pixels, scaled to physical.
    gtk_window_get_position(window_of(e), &x, &y);
    int scale = scale_of(e);
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<double> gtk::GtkBackend::do_scale_factor(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<double> {
    // Always a whole number, since the widget's scale factor is an integer.
    return static_cast<double>(scale_of(e));
  });
}

Result<bool> gtk::GtkBackend::do_is_maximized(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<bool> {
    // GDK's state, not GtkWindow's copy: that one is updated only after the listeners of
    // "window-state-event" have run, so they would read the state from before the change.
    return (state_of(e) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  });
}

Result<bool> gtk::GtkBackend::do_is_minimized(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<bool> {
    return (state_of(e) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Result<bool> gtk::GtkBackend::do_is_fullscreen(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<bool> {
    return (state_of(e) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

Result<bool> gtk::GtkBackend::do_is_decorated(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<bool> {
    return gtk_window_get_decorated(window_of(e)) != FALSE;
  });
}

Result<bool> gtk::GtkBackend::do_is_resizable(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<bool> {
    return gtk_window_get_resizable(window_of(e)) != FALSE;
  });
}

Result<bool> gtk::GtkBackend::do_is_visible(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(window_of(e))) != FALSE;
  });
}

Result<bool> gtk::GtkBackend::do_is_focused(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<bool> {
    return gtk_window_is_active(window_of(e)) != FALSE;
  });
}

Result<void> gtk::GtkBackend::do_set_outer_position(const NativeWindow& window,
                                                    PhysicalPosition position) {
  return with_window(window.app(), window.label(), [position](WindowEntry& e) -> Result<void> {
    int scale = scale_of(e);
    // Physical becomes logical by integer division, so x 301 at scale 2 moves the window to 150.
    gtk_window_move(window_of(e), position.x / scale, position.y / scale);
    return {};
  });
}

Result<void> gtk::GtkBackend::do_set_inner_size(const NativeWindow& window, PhysicalSize size) {
  return with_window(window.app(), window.label(), [size](WindowEntry& e) -> Result<void> {
    int scale = scale_of(e);
    // Sizes beyond what X can hold are as unusable as the work area's limit, where they end.
    auto logical = [scale](std::uint32_t v) {
      // For example, 4,000,000 at scale 2 becomes 1,048,576 and then 524,288 logical;
      // resize_content then clamps that to the work area.
      return static_cast<int>(std::min<std::uint32_t>(v, 1u << 20)) / scale;
    };
    gtk::resize_content(e, logical(size.width), logical(size.height));
    return {};
  });
}

Result<void> gtk::GtkBackend::do_maximize(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<void> {
    // The change shows up later through window-state-event, not at once.
    gtk_window_maximize(window_of(e));
    return {};
  });
}

Result<std::vector<Monitor>> gtk::GtkBackend::do_available_monitors(const ApplicationHandle& app) {
  auto answer =
      gtk::call_on_main(webshell::detail::runtime_of(app), []() -> Result<std::vector<Monitor>> {
        GdkDisplay* display = gdk_display_get_default();
        // A missing default display is an error here, unlike a missing primary monitor below.
        if (display == nullptr) return fail("no display");
        std::vector<Monitor> out;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          // A null monitor is skipped, but the names keep the display's own index.
          if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
            out.push_back(monitor_record(monitor, i));
          }
        }
        return out;
      });
  // Same not_running mapping as with_window, without any window lookup.
  if (!answer) return std::unexpected(not_running());
  return std::move(*answer);
}

Result<std::optional<Monitor>> gtk::GtkBackend::do_primary_monitor(const ApplicationHandle& app) {
  auto answer =
      gtk::call_on_main(webshell::detail::runtime_of(app), []() -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return fail("no display");
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        // No primary monitor is an empty answer, not an error.
        if (primary == nullptr) return std::optional<Monitor>();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          if (gdk_display_get_monitor(display, i) == primary) {
            return std::optional<Monitor>(monitor_record(primary, i));
          }
        }
        // A primary that is not in the list is named as index 0.
        return std::optional<Monitor>(monitor_record(primary, 0));
      });
  if (!answer) return std::unexpected(not_running());
  return std::move(*answer);
}

Result<std::string> gtk::GtkBackend::do_window_theme(const NativeWindow& window) {
  return with_window(window.app(), window.label(), [](WindowEntry& e) -> Result<std::string> {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_of(e)));
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    gtk::GCharPtr owned(theme);
    // "Adwaita-dark", or a theme ending in ":dark", reads as dark even without the preference.
    // "Adwaita" with the preference off reads as light.
    bool dark = prefer_dark || (theme != nullptr && g_str_has_suffix(theme, "-dark")) ||
                (theme != nullptr && g_str_has_suffix(theme, ":dark"));
    return std::string(dark ? "dark" : "light");
  });
}

}  // namespace webshell

namespace webshell::gtk {

WebKitWebView* native_web_view(const WebView& view) {
  // Looks the entry up directly rather than through call_on_main. The result is null when no
  // window has the label.
  WindowEntry* entry = find_entry(webshell::detail::runtime_of(view.app()), view.label());
  return entry != nullptr ? entry->view.get() : nullptr;
}

GtkWindow* native_window(const NativeWindow& window) {
  WindowEntry* entry = find_entry(webshell::detail::runtime_of(window.app()), window.label());
  return entry != nullptr ? entry->window.get() : nullptr;
}

}  // namespace webshell::gtk
