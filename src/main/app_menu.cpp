/*
 * Builds the menu bar and dispatches menu activations. build_app_menu assembles six submenus
 * (application, File, Edit, View, Window, Help) from the shell's standard items and the View
 * menu's action items. handle_menu_event looks the activation id up in kMenuActions and runs its
 * handler on the focused web window, or "main" when none reports focus. The three zoom ids share
 * one handler that reads and writes the factor kept in the Shell state under its mutex, with
 * next_zoom giving the new value.
 */
#include "src/main/app_menu.h"

#include <algorithm>
#include <initializer_list>

#include "src/common/failure_line.h"
#include "src/main/shell.h"
#include "webshell/core/command_table.h"

namespace corvale {
namespace {

using webshell::MenuItem;
using webshell::StandardItemKind;

void add_standard(const webshell::ApplicationHandle& app, std::vector<MenuItem>& items,
                  std::initializer_list<StandardItemKind> kinds) {
  for (StandardItemKind kind : kinds) items.push_back(webshell::make_standard_item(app, kind));
}

webshell::AboutInfo about_info(const webshell::ApplicationHandle& app) {
  webshell::AppIdentity identity = webshell::app_identity(app);
  webshell::AboutInfo about;
  about.name = identity.name;
  about.version = webshell::semver::to_string(identity.version);
  if (identity.publisher) about.authors = std::vector<std::string>{*identity.publisher};
  about.copyright = identity.copyright;
  return about;
}

// A window whose has_focus call fails counts as unfocused; the first focused window in list order
// wins.
std::optional<webshell::WebWindow> target_window(const webshell::ApplicationHandle& app) {
  for (auto& [label, window] : webshell::list_web_windows(app)) {
    auto focused = webshell::has_focus(window);
    if (focused && *focused) return window;
  }
  return webshell::find_web_window(app, "main");
}

}  // namespace

webshell::Result<webshell::MenuBar> build_app_menu(const webshell::ApplicationHandle& app) {
  using K = StandardItemKind;
  // The id given here is what handle_menu_event looks up in kMenuActions.
  auto action = [&app](const char* id, const char* text, const char* accelerator) {
    return webshell::make_action_item(app, id, text, true, accelerator);
  };
  auto submenu = [&app](std::string title, std::vector<MenuItem> items) {
    return webshell::make_submenu(app, std::move(title), true, std::move(items));
  };
  std::vector<MenuItem> bar;

  // The About item comes first in the application submenu, which is titled with the app identity's
  // name.
  std::vector<MenuItem> application{webshell::make_standard_item(app, K::kAbout, about_info(app))};
  add_standard(app, application,
               {K::kSeparator, K::kServices, K::kSeparator, K::kHide, K::kHideOthers, K::kSeparator,
                K::kQuit});
  bar.push_back(submenu(webshell::app_identity(app).name, std::move(application)));

  std::vector<MenuItem> file;
  add_standard(app, file, {K::kCloseWindow});
  bar.push_back(submenu("File", std::move(file)));

  std::vector<MenuItem> edit;
  add_standard(app, edit,
               {K::kUndo, K::kRedo, K::kSeparator, K::kCut, K::kCopy, K::kPaste, K::kSelectAll});
  bar.push_back(submenu("Edit", std::move(edit)));

  // Items appear in this order: four navigation items, a separator, the three zoom items, a
  // separator, full screen.
  std::vector<MenuItem> view{
      action("reload", "Reload", "CmdOrCtrl+R"), action("back", "Back", "CmdOrCtrl+["),
      action("forward", "Forward", "CmdOrCtrl+]"), action("home", "Go Home", "CmdOrCtrl+Shift+H")};
  add_standard(app, view, {K::kSeparator});
  view.push_back(action("zoom-reset", "Actual Size", "CmdOrCtrl+0"));
  view.push_back(action("zoom-in", "Zoom In", "CmdOrCtrl+="));
  view.push_back(action("zoom-out", "Zoom Out", "CmdOrCtrl+-"));
  add_standard(app, view, {K::kSeparator, K::kFullscreen});
  bar.push_back(submenu("View", std::move(view)));

  std::vector<MenuItem> window;
  add_standard(app, window, {K::kMinimize, K::kWindowZoom, K::kSeparator, K::kCloseWindow});
  bar.push_back(submenu("Window", std::move(window)));

  // The Help submenu is created with no items.
  bar.push_back(submenu("Help", {}));
  return webshell::make_menu_bar(app, std::move(bar));
}

double next_zoom(std::string_view id, double z) {
  // The sum is clamped: from 2.95, zoom-in gives min(3.05, 3.0) = 3.0.
  if (id == "zoom-in") return std::min(z + ZOOM_STEP, ZOOM_MAX);
  if (id == "zoom-out") return std::max(z + (-ZOOM_STEP), ZOOM_MIN);
  // Any other id, zoom-reset included, returns DEFAULT_ZOOM.
  return DEFAULT_ZOOM;
}

namespace {

using MenuAction = webshell::Result<void> (*)(const webshell::WebView& view, Shell& shell,
                                              std::string_view id);

webshell::Result<void> zoom(const webshell::WebView& view, Shell& shell, std::string_view id) {
  // Held from reading the factor to the end of set_page_zoom; the factor stays stored whether
  // the page takes it or not.
  std::lock_guard lock(shell.zoom.mutex);
  shell.zoom.value = next_zoom(id, shell.zoom.value);
  return webshell::set_page_zoom(view, shell.zoom.value);
}

// Each id maps to a handler of the shared MenuAction type; zoom-in, zoom-out and zoom-reset all go
// to zoom, which passes the id on to next_zoom. home navigates to the Shell's start_url.
constexpr webshell::NamedHandler<MenuAction> kMenuActions[] = {
    {"reload", [](const webshell::WebView& view, Shell&,
                  std::string_view) { return webshell::reload_page(view); }},
    {"back", [](const webshell::WebView& view, Shell&,
                std::string_view) { return webshell::run_script(view, "history.back()"); }},
    {"forward", [](const webshell::WebView& view, Shell&,
                   std::string_view) { return webshell::run_script(view, "history.forward()"); }},
    {"home", [](const webshell::WebView& view, Shell& shell,
                std::string_view) { return webshell::navigate_to(view, shell.start_url); }},
    {"zoom-in", zoom},
    {"zoom-out", zoom},
    {"zoom-reset", zoom},
};

}  // namespace

void handle_menu_event(const webshell::ApplicationHandle& app,
                       const webshell::MenuActivation& activation) {
  auto target = target_window(app);
  // With no focused window and no "main" window, the activation is dropped before its id is looked
  // up.
  if (!target) return;
  Shell& shell = webshell::lookup_state<Shell>(app);
  const std::string& id = activation.id;
  const MenuAction* action = webshell::find_handler<MenuAction>(kMenuActions, id);
  // Ids without an entry in kMenuActions are ignored.
  if (action == nullptr) return;
  webshell::Result<void> done = (*action)(target->webview(), shell, id);
  // With id "reload" the line reads "menu action reload failed: " followed by the error text.
  if (!done) log_failure("menu action {} failed: {}", {id, done.error().text});
}

}  // namespace corvale
