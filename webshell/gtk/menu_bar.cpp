/*
 * Builds GTK menu bars for a window from the platform-neutral MenuBar description, and supplies a
 * default bar. build_menu_bar calls build_item for each submenu, and build_item recurses through
 * build_menu, which filters items through shown_items. Accelerators become KeyChords that are
 * bound to the window's accelerator group, and each item gets a heap ItemAction on its activate
 * signal. On activation, on_activate sends action items to the runtime's menu handler, and runs
 * standard items (about, quit, close, editing commands, window states) against the window found by
 * label at that moment.
 */
#include "webshell/gtk/menu_bar.h"

#include <cctype>
#include <map>
#include <string>
#include <utility>

#include "webshell/core/app.h"
#include "webshell/core/backend.h"
#include "webshell/gtk/quit.h"
#include "webshell/gtk/windows.h"

namespace webshell::gtk {
namespace {

// A GDK keyval together with its modifier mask; key 0 means no key.
struct KeyChord {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// A single-character key maps through its lowercased code point, so "S" gives the keyval for "s",
// with Shift as a separate modifier. Longer names are lowercased and looked up in kNamed; failing
// that, "f" followed by more characters is looked up as a function key, so "f5" becomes "F5".
// Unknown names give no chord, and the item is then shown without an accelerator.
std::optional<KeyChord> chord_of(const Accelerator& accelerator) {
  KeyChord chord;
  const std::string& key = accelerator.key;
  if (key.size() == 1) {
    chord.key = gdk_unicode_to_keyval(
        static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
  } else {
    std::string lower;
    for (char c : key)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static const std::map<std::string, guint> kNamed = {
        {"space", GDK_KEY_space},         {"tab", GDK_KEY_Tab},       {"enter", GDK_KEY_Return},
        {"return", GDK_KEY_Return},       {"escape", GDK_KEY_Escape}, {"esc", GDK_KEY_Escape},
        {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete}, {"insert", GDK_KEY_Insert},
        {"home", GDK_KEY_Home},           {"end", GDK_KEY_End},       {"pageup", GDK_KEY_Page_Up},
        {"pagedown", GDK_KEY_Page_Down},  {"up", GDK_KEY_Up},         {"down", GDK_KEY_Down},
        {"left", GDK_KEY_Left},           {"right", GDK_KEY_Right},   {"plus", GDK_KEY_plus},
        {"minus", GDK_KEY_minus},         {"equal", GDK_KEY_equal}};
    if (auto it = kNamed.find(lower); it != kNamed.end()) {
      chord.key = it->second;
    } else if (lower.size() >= 2 && lower[0] == 'f') {
      std::string name = "F" + lower.substr(1);
      chord.key = gdk_keyval_from_name(name.c_str());
    }
  }
  // gdk_keyval_from_name answers GDK_KEY_VoidSymbol for an unknown name such as "Ffoo", and that
  // case is rejected here along with 0.
  if (chord.key == 0 || chord.key == GDK_KEY_VoidSymbol) return std::nullopt;
  int modifiers = 0;
  // The primary modifier is Control on this platform.
  if (accelerator.primary || accelerator.control) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.super) modifiers |= GDK_SUPER_MASK;
  chord.modifiers = GdkModifierType(modifiers);
  return chord;
}

// The other keys that users of this platform press for the same chord: "+" (Shift+= on most
// layouts, a key of its own on others) and the keypad's for zoom-style "=", "-" and "0".
std::vector<KeyChord> alternates_of(const KeyChord& chord) {
  std::vector<guint> keys;
  switch (chord.key) {
    case GDK_KEY_equal:
      keys = {GDK_KEY_plus, GDK_KEY_KP_Add};
      break;
    case GDK_KEY_plus:
      keys = {GDK_KEY_KP_Add};
      break;
    case GDK_KEY_minus:
      keys = {GDK_KEY_KP_Subtract};
      break;
    case GDK_KEY_0:
      keys = {GDK_KEY_KP_0};
      break;
    default:
      break;
  }
  std::vector<KeyChord> out;
  // Alternates keep the original modifiers, so Ctrl+= also answers to Ctrl++ and Ctrl with keypad
  // plus.
  for (guint key : keys) out.push_back(KeyChord{key, chord.modifiers});
  return out;
}

// What a menu item remembers: the window by label (looked up on activation) and its action.
struct ItemAction {
  Runtime* runtime = nullptr;
  std::string label;
  std::string id;  // action items
  // Read only when id is empty; action items leave it at the default value.
  StandardItemKind standard = StandardItemKind::kSeparator;
  std::optional<AboutInfo> about;
};

// Name and version come from the item's AboutInfo where they are set, and otherwise from the
// package identity. With a window, the dialog is modal over it; without one it opens on its own.
void show_about(Runtime& runtime, WindowEntry* entry, const std::optional<AboutInfo>& about) {
  const PackageIdentity& identity = runtime.context.package_identity;
  std::string name = about && about->name ? *about->name : identity.display_name;
  std::string version =
      about && about->version ? *about->version : semver::to_string(identity.version);
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about_dialog = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about_dialog, name.c_str());
  gtk_about_dialog_set_version(about_dialog, version.c_str());
  if (about && about->authors && !about->authors->empty()) {
    std::vector<const gchar*> authors;
    for (const std::string& author : *about->authors) authors.push_back(author.c_str());
    // GTK expects a null-terminated array; the c_str pointers stay valid only while `about` lives,
    // which covers this call.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(about_dialog, authors.data());
  }
  if (about && about->copyright)
    gtk_about_dialog_set_copyright(about_dialog, about->copyright->c_str());
  if (about && about->comments)
    gtk_about_dialog_set_comments(about_dialog, about->comments->c_str());
  if (about && about->website) gtk_about_dialog_set_website(about_dialog, about->website->c_str());
  // The application's icon; without one the dialog would show a missing-image sign.
  if (GdkPixbuf* icon = gtk::backend_state(runtime).default_icon.get()) {
    gtk_about_dialog_set_logo(about_dialog, icon);
    gtk_window_set_icon(GTK_WINDOW(dialog), icon);
  } else {
    gtk_about_dialog_set_logo_icon_name(about_dialog, nullptr);
  }
  if (entry != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), entry->window.get());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  }
  // Any response, including closing the dialog, destroys it, so no dialog outlives its use.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  Runtime& runtime = *action->runtime;
  if (!action->id.empty()) {
    if (runtime.menu_handler) {
      // The handler is copied before the call, so a handler that replaces runtime.menu_handler
      // does not destroy the function that is running.
      MenuHandler handler = runtime.menu_handler;
      handler(runtime.self(), MenuActivation{action->id});
    }
    return;
  }
  // Looked up by label on each activation. When the window is gone, entry is null: the
  // window-bound cases then do nothing, About opens unparented, and Quit still acts.
  WindowEntry* entry = find_entry(runtime, action->label);
  auto edit = [&](const char* command) {
    if (entry != nullptr) webkit_web_view_execute_editing_command(entry->view.get(), command);
  };
  switch (action->standard) {
    case StandardItemKind::kAbout:
      show_about(runtime, entry, action->about);
      break;
    case StandardItemKind::kQuit:
      request_quit(runtime, 0);
      break;
    case StandardItemKind::kCloseWindow:
      if (entry != nullptr) request_close(*entry);
      break;
    case StandardItemKind::kUndo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardItemKind::kRedo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardItemKind::kCut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItemKind::kCopy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItemKind::kPaste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardItemKind::kSelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItemKind::kMinimize:
      if (entry != nullptr) gtk_window_iconify(entry->window.get());
      break;
    case StandardItemKind::kWindowZoom:
      if (entry == nullptr) break;
      if (gtk_window_is_maximized(entry->window.get())) {
        gtk_window_unmaximize(entry->window.get());
      } else {
        gtk_window_maximize(entry->window.get());
      }
      break;
    case StandardItemKind::kFullscreen: {
      if (entry == nullptr) break;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->window.get()));
      // A window without a GdkWindow yet counts as not fullscreen, so the item then asks for
      // fullscreen.
      bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full) {
        gtk_window_unfullscreen(entry->window.get());
      } else {
        gtk_window_fullscreen(entry->window.get());
      }
      break;
    }
    default:
      break;
  }
}

// Standard kinds that the menus on this platform do not show: services, hide and hide others.
bool left_out(const MenuItem& item) {
  return item.kind == MenuItem::Kind::kStandard && (item.standard == StandardItemKind::kServices ||
                                                    item.standard == StandardItemKind::kHide ||
                                                    item.standard == StandardItemKind::kHideOthers);
}

bool is_separator(const MenuItem& item) {
  return item.kind == MenuItem::Kind::kStandard && item.standard == StandardItemKind::kSeparator;
}

// Without the left-out items, and without separators that would lead, trail or double.
std::vector<const MenuItem*> shown_items(const std::vector<MenuItem>& items) {
  std::vector<const MenuItem*> out;
  for (const MenuItem& item : items) {
    if (left_out(item)) continue;
    // For [separator, Copy, separator, separator, Paste, separator], the leading and doubled
    // separators are skipped here and the trailing one is popped below, giving [Copy, separator,
    // Paste].
    if (is_separator(item) && (out.empty() || is_separator(*out.back()))) continue;
    out.push_back(&item);
  }
  while (!out.empty() && is_separator(*out.back())) out.pop_back();
  return out;
}

struct StandardLook {
  std::string text;
  std::optional<KeyChord> chord;
};

// Texts use GTK mnemonics, with an underscore before the access letter. The About title takes the
// item's own about name, else app_name, and has no chord. Kinds not listed here get empty text and
// no chord.
StandardLook standard_look(const MenuItem& item, const std::string& app_name) {
  auto ctrl = [](guint key, int extra = 0) {
    return KeyChord{key, GdkModifierType(GDK_CONTROL_MASK | extra)};
  };
  switch (item.standard) {
    case StandardItemKind::kAbout: {
      return {"About " + (item.about && item.about->name ? *item.about->name : app_name),
              std::nullopt};
    }
    case StandardItemKind::kQuit:
      return {"_Quit", ctrl(GDK_KEY_q)};
    case StandardItemKind::kCloseWindow:
      return {"_Close Window", ctrl(GDK_KEY_w)};
    case StandardItemKind::kUndo:
      return {"_Undo", ctrl(GDK_KEY_z)};
    case StandardItemKind::kRedo:
      // Redo is Control+Shift+Z, the same key as Undo with Shift added.
      return {"_Redo", ctrl(GDK_KEY_z, GDK_SHIFT_MASK)};
    case StandardItemKind::kCut:
      return {"Cu_t", ctrl(GDK_KEY_x)};
    case StandardItemKind::kCopy:
      return {"_Copy", ctrl(GDK_KEY_c)};
    case StandardItemKind::kPaste:
      return {"_Paste", ctrl(GDK_KEY_v)};
    case StandardItemKind::kSelectAll:
      return {"Select _All", ctrl(GDK_KEY_a)};
    case StandardItemKind::kMinimize:
      return {"Mi_nimize", ctrl(GDK_KEY_m)};
    case StandardItemKind::kWindowZoom:
      return {"_Zoom", std::nullopt};
    case StandardItemKind::kFullscreen:
      return {"Toggle _Full Screen", KeyChord{GDK_KEY_F11, GdkModifierType(0)}};
    default:
      return {"", std::nullopt};
  }
}

void attach_action(GtkWidget* widget, ItemAction action) {
  // The signal connection owns this copy: its destroy notify deletes the ItemAction when the
  // handler is disconnected, for instance when the widget is destroyed.
  auto* heap = new ItemAction(std::move(action));
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(on_activate), heap,
      [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags(0));
}

// The chord is shown on the item; its alternates only act.
void bind_chord(GtkWidget* widget, GtkAccelGroup* group, const KeyChord& chord) {
  // GTK_ACCEL_VISIBLE shows this chord in the item's label; the alternates added with no flags act
  // but stay hidden.
  gtk_widget_add_accelerator(widget, "activate", group, chord.key, chord.modifiers,
                             GTK_ACCEL_VISIBLE);
  for (const KeyChord& alternate : alternates_of(chord)) {
    gtk_widget_add_accelerator(widget, "activate", group, alternate.key, alternate.modifiers,
                               GtkAccelFlags(0));
  }
}

// build_item and build_menu call each other to build nested submenus.
GtkWidget* build_item(Runtime& runtime, WindowEntry& entry, const MenuItem& item);

GtkWidget* build_menu(Runtime& runtime, WindowEntry& entry, const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  // Each menu uses the window's accelerator group, the same group that bind_chord adds chords to.
  gtk_menu_set_accel_group(GTK_MENU(menu), entry.accelerators.get());
  for (const MenuItem* item : shown_items(items)) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(runtime, entry, *item));
  }
  return menu;
}

GtkWidget* build_item(Runtime& runtime, WindowEntry& entry, const MenuItem& item) {
  GtkAccelGroup* group = entry.accelerators.get();
  switch (item.kind) {
    case MenuItem::Kind::kSubmenu: {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      // A submenu with nothing to show keeps its title but opens nothing (no empty box).
      if (!shown_items(item.items).empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(runtime, entry, item.items));
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      return widget;
    }
    case MenuItem::Kind::kAction: {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.accelerator) {
        if (auto chord = chord_of(*item.accelerator)) bind_chord(widget, group, *chord);
      }
      // Action items carry only their id, which on_activate passes to the menu handler.
      attach_action(widget, ItemAction{&runtime, entry.label, item.id});
      return widget;
    }
    case MenuItem::Kind::kStandard:
      break;
  }
  // Separators get neither text nor an action.
  if (is_separator(item)) return gtk_separator_menu_item_new();
  StandardLook look = standard_look(item, runtime.context.package_identity.display_name);
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(look.text.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  if (look.chord) bind_chord(widget, group, *look.chord);
  // The AboutInfo is copied into the action so that show_about can use it when the item is
  // activated.
  ItemAction action{&runtime, entry.label, {}, item.standard, item.about};
  attach_action(widget, std::move(action));
  return widget;
}

}  // namespace

// Builds three submenus: one titled with the application's name (About, separator, Quit), Edit,
// and Window. The About item carries the identity's name and version.
MenuBar default_menu(Runtime& runtime) {
  ApplicationHandle app = runtime.self();
  auto standard = [&](StandardItemKind kind) { return make_standard_item(app, kind); };
  AppIdentity identity = app_identity(app);
  AboutInfo about;
  about.name = identity.name;
  about.version = semver::to_string(identity.version);
  MenuBar bar;
  bar.submenus.push_back(
      make_submenu(app, identity.name, true,
                   {make_standard_item(app, StandardItemKind::kAbout, about),
                    standard(StandardItemKind::kSeparator), standard(StandardItemKind::kQuit)}));
  bar.submenus.push_back(
      make_submenu(app, "Edit", true,
                   {standard(StandardItemKind::kUndo), standard(StandardItemKind::kRedo),
                    standard(StandardItemKind::kSeparator), standard(StandardItemKind::kCut),
                    standard(StandardItemKind::kCopy), standard(StandardItemKind::kPaste),
                    standard(StandardItemKind::kSelectAll)}));
  bar.submenus.push_back(
      make_submenu(app, "Window", true,
                   {standard(StandardItemKind::kMinimize), standard(StandardItemKind::kWindowZoom),
                    standard(StandardItemKind::kFullscreen), standard(StandardItemKind::kSeparator),
                    standard(StandardItemKind::kCloseWindow)}));
  return bar;
}

// Each top-level submenu becomes an entry of the bar. Its chords have been added to
// entry.accelerators during building, and placing the returned widget is left to the caller.
GtkWidget* build_menu_bar(Runtime& runtime, WindowEntry& entry, const MenuBar& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuItem& submenu : menu.submenus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(runtime, entry, submenu));
  }
  return bar;
}

}  // namespace webshell::gtk
