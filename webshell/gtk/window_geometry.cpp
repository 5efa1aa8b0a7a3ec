/*
 * Converts between the web view's content size and the GTK window's size. chrome_height sums the
 * natural heights of the other visible children in the window's box, and the conversions add or
 * subtract that sum. resize_content also clamps a request to the work area of the window's
 * monitor, less the frame's size; monitor_of and frame_extra serve only that clamp.
 */
#include "webshell/gtk/window_geometry.h"

#include <algorithm>

namespace webshell::gtk {
namespace {

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (display == nullptr) return nullptr;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A mapped window is placed by its own GdkWindow. Otherwise the monitor under its reported
  // position is used, then the primary, then the first; the result is null only when there are no
  // monitors.
  if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk)) return monitor;
  }
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// What the window manager's frame adds around the client area, once the window has one.
std::pair<int, int> frame_extra(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Before mapping there is no frame to measure, so the clamp uses the whole work area.
  if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return {0, 0};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int width = gdk_window_get_width(gdk);
  int height = gdk_window_get_height(gdk);
  return {std::max(0, frame.width - width), std::max(0, frame.height - height)};
}

}  // namespace

int chrome_height(WindowEntry& entry) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(entry.window.get()));
  // Expects the window's child to be the box built in create_window; anything else counts as no
  // chrome.
  if (box == nullptr || !GTK_IS_CONTAINER(box)) return 0;
  int height = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* item = children; item != nullptr; item = item->next) {
    auto* child = static_cast<GtkWidget*>(item->data);
    // A menu bar of natural height 28 makes the chrome 28. The web view and hidden children add
    // nothing.
    if (child == GTK_WIDGET(entry.view.get()) || !gtk_widget_get_visible(child)) continue;
    int natural = 0;
    gtk_widget_get_preferred_height(child, nullptr, &natural);
    height += natural;
  }
  g_list_free(children);
  return height;
}

GdkRectangle content_of_window(WindowEntry& entry, int window_width, int window_height) {
  // A window 800 by 628 with 28 of chrome holds content 800 by 600; negative results become 0.
  return GdkRectangle{0, 0, std::max(0, window_width),
                      std::max(0, window_height - chrome_height(entry))};
}

GdkRectangle content_size(WindowEntry& entry) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(entry.window.get(), &width, &height);
  return content_of_window(entry, width, height);
}

void resize_content(WindowEntry& entry, int width, int height) {
  GtkWindow* window = entry.window.get();
  const int chrome = chrome_height(entry);
  width = std::max(1, width);
  height = std::max(1, height);
  if (GdkMonitor* monitor = monitor_of(window)) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    auto [frame_width, frame_height] = frame_extra(window);
    // Example: 3000 by 2000 is asked, the work area is 1920 by 1080, the frame adds 0 by 37, and
    // the chrome is 28. Width becomes 1920 and height becomes min(2000, 1015), so the window is
    // resized to 1920 by 1043.
    if (area.width > 0) width = std::min(width, std::max(1, area.width - frame_width));
    if (area.height > 0) {
      height = std::min(height, std::max(1, area.height - frame_height - chrome));
    }
  }
  // The minimum size, if any, still wins: GTK holds the window to its geometry hints.
  gtk_window_resize(window, width, height + chrome);
}

void set_content_defaults(WindowEntry& entry, std::optional<std::pair<int, int>> size,
                          std::optional<std::pair<int, int>> min_size) {
  GtkWindow* window = entry.window.get();
  const int chrome = chrome_height(entry);
  if (size) {
    gtk_window_set_default_size(window, std::max(1, size->first),
                                std::max(1, size->second) + chrome);
  }
  if (min_size) {
    GdkGeometry geometry{};
    // Only the height gets the chrome added. Neither value is clamped here, unlike the default
    // size above.
    geometry.min_width = min_size->first;
    geometry.min_height = min_size->second + chrome;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
}

}  // namespace webshell::gtk
