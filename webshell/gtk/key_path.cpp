#include "webshell/gtk/key_path.h"

namespace webshell::gtk {
namespace {

// A view whose web process ended drops keys without an answer, and one that stopped answering
// keeps them queued: its window's accelerators go first, as GTK orders them, so that reload,
// close and quit still work.
bool page_answers_keys(WindowEntry& entry) {
  GtkWidget* focus = gtk_window_get_focus(entry.window.get());
  GtkWidget* view = GTK_WIDGET(entry.view.get());
  if (focus == nullptr || (focus != view && !gtk_widget_is_ancestor(focus, view))) return true;
  return !entry.web_process_ended &&
         webkit_web_view_get_is_web_process_responsive(entry.view.get()) != FALSE;
}

// GTK's own order is accelerators, focused widget, key bindings. Here the focused widget goes
// first. The web view takes every key at once and asks the page; a key the page neither
// prevented nor used comes back to this window as the same event, and then the view lets it
// pass, so that the accelerators see it on that second round. Each key acts once: the handler
// always stops the event, since the window's default handler would hand it to the view again,
// and the view would send it to the page once more.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (!page_answers_keys(*entry)) return FALSE;
  // `entry` may be gone after any of these: an accelerator can close the window.
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(window), event);
  return TRUE;
}

}  // namespace

void connect_key_path(WindowEntry& entry) {
  entry.connections.emplace_back(entry.window.get(), "key-press-event", G_CALLBACK(on_key_press),
                                 &entry);
}

}  // namespace webshell::gtk
