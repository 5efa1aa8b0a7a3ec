/*
 * Intercepts file drags on a window's web view so that dropped files become an application event
 * instead of page input. connect_file_drop hooks three view signals and passes the WindowEntry as
 * their data. drag-motion and drag-drop act only on drags that offer a URI list: they answer
 * "copy", request the data and stop the emission. drag-data-received turns the URIs into local
 * paths and emits them together with the drop position. The connections are kept in
 * entry.connections.
 */
#include "webshell/gtk/file_drop.h"

#include <algorithm>
#include <string>
#include <vector>

#include "webshell/core/app.h"

namespace webshell::gtk {
namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// True when any target the drag source offers is text/uri-list; drags of plain text or other data
// fall through to WebKit.
bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

// Handlers connected normally run before WebKit's own (class) handlers of these run-last
// signals; answering TRUE or stopping the emission keeps file drags away from the page.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                        gpointer) {
  if (!offers_files(context)) return FALSE;
  // Each motion event needs a status answer, and a copy is what is offered here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
  if (!offers_files(context)) return FALSE;
  // Requests the URI list; the answer arrives later in on_drag_data_received, which also finishes
  // the drag.
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* data, guint, guint time, gpointer user_data) {
  // Only the URI-list answer requested in on_drag_drop is handled here; other selections still
  // reach WebKit.
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* entry = static_cast<WindowEntry*>(user_data);
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    // g_filename_from_uri gives null for URIs that are not local file URIs, and those are skipped,
    // so a drop made only of web links yields an empty list.
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.push_back(std::string(path.get()));
  }
  g_strfreev(uris);
  // The drop counts as a success only when at least one local path came through; with none, it is
  // finished as failed and no event is emitted.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  // x and y are in logical widget units; the scale factor, at least 1, turns them into device
  // pixels, so (100, 40) at scale 2 becomes (200, 80).
  int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  Json payload = {{"paths", std::move(paths)}, {"position", {{"x", x * scale}, {"y", y * scale}}}};
  (void)emit_to(entry->runtime->self(), entry->label, kDragDropEvent, payload);
}

}  // namespace

void connect_file_drop(WindowEntry& entry) {
  WebKitWebView* view = entry.view.get();
  entry.connections.emplace_back(view, "drag-motion", G_CALLBACK(on_drag_motion), &entry);
  entry.connections.emplace_back(view, "drag-drop", G_CALLBACK(on_drag_drop), &entry);
  entry.connections.emplace_back(view, "drag-data-received", G_CALLBACK(on_drag_data_received),
                                 &entry);
}

}  // namespace webshell::gtk
