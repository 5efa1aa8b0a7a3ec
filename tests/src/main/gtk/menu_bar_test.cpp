// The program's menu as each window shows it: the empty Help menu opens nothing, About shows the
// application's name, version and icon.
#include <string>
#include <vector>

#include "src/main/app_menu.h"
#include "tests/src/main/gtk/program_fixture.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {
namespace {

// Copies a container's children into a vector and frees the GList that gtk_container_get_children
// returns; the widgets themselves are not referenced.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// Looks only among the children of the window's single child, returning null when no menu bar sits
// there directly.
GtkWidget* menu_bar_of(GtkWindow* window) {
  for (GtkWidget* child : children_of(gtk_bin_get_child(GTK_BIN(window)))) {
    if (GTK_IS_MENU_BAR(child)) return child;
  }
  return nullptr;
}

// Returns the first menu item whose label equals the text, skipping separators and children that
// are not menu items; null when none matches.
GtkWidget* item_labelled(GtkWidget* shell, const std::string& label) {
  for (GtkWidget* item : children_of(shell)) {
    if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
    const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (text != nullptr && label == text) return item;
  }
  return nullptr;
}

// Scans every toplevel window and keeps the last visible about dialog found, or null.
GtkAboutDialog* open_about_dialog() {
  GtkAboutDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_ABOUT_DIALOG(l->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

class MenuBarTest : public ProgramTest {};

TEST_F(MenuBarTest, HelpOpensNothingAndAboutShowsTheApplicationIcon) {
  // The builder gets the program's own menu builder and handler, so the bar under test is the one
  // build_app_menu makes.
  webshell::ApplicationBuilder builder;
  builder.set_menu_builder(build_app_menu);
  builder.set_menu_handler(handle_menu_event);
  run_program(std::move(builder), [&] {
    auto main = webshell::find_web_window(app_->handle(), "main");
    ASSERT_TRUE(main.has_value());
    GtkWindow* window = webshell::gtk::native_window(main->native());
    GtkWidget* bar = menu_bar_of(window);
    ASSERT_NE(bar, nullptr);

    GtkWidget* help = item_labelled(bar, "Help");
    ASSERT_NE(help, nullptr);
    // Help has no submenu, so activating it has nothing to open.
    EXPECT_EQ(gtk_menu_item_get_submenu(GTK_MENU_ITEM(help)), nullptr);
    // Selecting it, as a click does, leaves nothing open and changes nothing.
    gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), help);
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(bar), help, TRUE);
    // Gives the main loop time to map anything the activation would open before toplevels are
    // checked.
    spin_for(100ms);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      GtkWidget* top = GTK_WIDGET(l->data);
      // A mapped window of popup type would be an open menu.
      EXPECT_FALSE(gtk_widget_get_mapped(top) &&
                   gtk_window_get_window_type(GTK_WINDOW(top)) == GTK_WINDOW_POPUP)
          << "a popup window is open";
    }
    g_list_free(toplevels);

    // The application menu carries the program name the fixture runs under and holds the About
    // item.
    GtkWidget* app_menu = item_labelled(bar, "Corvale Test");
    ASSERT_NE(app_menu, nullptr);
    GtkWidget* about =
        item_labelled(gtk_menu_item_get_submenu(GTK_MENU_ITEM(app_menu)), "About Corvale Test");
    ASSERT_NE(about, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(about));
    GtkAboutDialog* dialog = nullptr;
    // The dialog may appear only after the loop runs, so it is polled until a visible one exists.
    ASSERT_TRUE(spin_until([&] { return (dialog = open_about_dialog()) != nullptr; }, 5s));
    EXPECT_STREQ(gtk_about_dialog_get_program_name(dialog), "Corvale Test");
    EXPECT_STREQ(gtk_about_dialog_get_version(dialog), "1.2.3");
    GdkPixbuf* logo = gtk_about_dialog_get_logo(dialog);
    ASSERT_NE(logo, nullptr) << "no logo";
    // The context's 2 by 2 window icon: red, green / blue, transparent white.
    EXPECT_EQ(gdk_pixbuf_get_width(logo), 2);
    EXPECT_EQ(gdk_pixbuf_get_height(logo), 2);
    const guchar* pixels = gdk_pixbuf_read_pixels(logo);
    // The first pixel's four bytes, in RGBA order, must be opaque red.
    EXPECT_EQ(std::vector<int>(pixels, pixels + 4), (std::vector<int>{255, 0, 0, 255}));
    // The dialog must be transient for the main window, where the menu was used.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window);
    gtk_widget_destroy(GTK_WIDGET(dialog));
  });
}

}  // namespace
}  // namespace corvale::testing
