#include "src/main/app_menu.h"

#include <algorithm>
#include <initializer_list>

#include "src/common/failure_line.h"
#include "src/main/shell.h"

namespace corvale {
namespace {

using webshell::MenuItem;
using webshell::StandardItemKind;

// Makes items in order and remembers the first error; after it no further platform call is
// made.
class MenuAssembler {
 public:
  explicit MenuAssembler(const webshell::ApplicationHandle& app) : app_(app) {}

  void add(std::vector<MenuItem>& items, webshell::Result<MenuItem> item) {
    if (!item) {
      error_ = item.error();
      return;
    }
    items.push_back(std::move(*item));
  }
  bool failed() const { return error_.has_value(); }
  const webshell::Error& error() const { return *error_; }

  void standard(std::vector<MenuItem>& items, std::initializer_list<StandardItemKind> kinds) {
    for (StandardItemKind kind : kinds) {
      if (failed()) return;
      add(items, webshell::make_standard_item(app_, kind));
    }
  }
  void action(std::vector<MenuItem>& items, const char* id, const char* text,
              const char* accelerator) {
    if (failed()) return;
    add(items, webshell::make_action_item(app_, id, text, true, accelerator));
  }
  void submenu(std::vector<MenuItem>& bar, std::string title, std::vector<MenuItem> items) {
    if (failed()) return;
    add(bar, webshell::make_submenu(app_, std::move(title), true, std::move(items)));
  }

 private:
  const webshell::ApplicationHandle& app_;
  std::optional<webshell::Error> error_;
};

webshell::AboutInfo about_info(const webshell::ApplicationHandle& app) {
  webshell::AppIdentity identity = webshell::app_identity(app);
  webshell::AboutInfo about;
  about.name = identity.name;
  about.version = webshell::semver::to_string(identity.version);
  if (identity.publisher) about.authors = std::vector<std::string>{*identity.publisher};
  about.copyright = identity.copyright;
  return about;
}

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
  MenuAssembler m(app);
  std::vector<MenuItem> bar;

  std::vector<MenuItem> application;
  if (!m.failed())
    m.add(application, webshell::make_standard_item(app, K::kAbout, about_info(app)));
  m.standard(application, {K::kSeparator, K::kServices, K::kSeparator, K::kHide, K::kHideOthers,
                           K::kSeparator, K::kQuit});
  m.submenu(bar, webshell::app_identity(app).name, std::move(application));

  std::vector<MenuItem> file;
  m.standard(file, {K::kCloseWindow});
  m.submenu(bar, "File", std::move(file));

  std::vector<MenuItem> edit;
  m.standard(edit,
             {K::kUndo, K::kRedo, K::kSeparator, K::kCut, K::kCopy, K::kPaste, K::kSelectAll});
  m.submenu(bar, "Edit", std::move(edit));

  std::vector<MenuItem> view;
  m.action(view, "reload", "Reload", "CmdOrCtrl+R");
  m.action(view, "back", "Back", "CmdOrCtrl+[");
  m.action(view, "forward", "Forward", "CmdOrCtrl+]");
  m.action(view, "home", "Go Home", "CmdOrCtrl+Shift+H");
  m.standard(view, {K::kSeparator});
  m.action(view, "zoom-reset", "Actual Size", "CmdOrCtrl+0");
  m.action(view, "zoom-in", "Zoom In", "CmdOrCtrl+=");
  m.action(view, "zoom-out", "Zoom Out", "CmdOrCtrl+-");
  m.standard(view, {K::kSeparator, K::kFullscreen});
  m.submenu(bar, "View", std::move(view));

  std::vector<MenuItem> window;
  m.standard(window, {K::kMinimize, K::kWindowZoom, K::kSeparator, K::kCloseWindow});
  m.submenu(bar, "Window", std::move(window));

  m.submenu(bar, "Help", {});

  if (m.failed()) return std::unexpected(m.error());
  return webshell::make_menu_bar(app, std::move(bar));
}

double next_zoom(std::string_view id, double z) {
  if (id == "zoom-in") return std::min(z + ZOOM_STEP, ZOOM_MAX);
  if (id == "zoom-out") return std::max(z + (-ZOOM_STEP), ZOOM_MIN);
  return DEFAULT_ZOOM;
}

void handle_menu_event(const webshell::ApplicationHandle& app,
                       const webshell::MenuActivation& activation) {
  auto target = target_window(app);
  if (!target) return;
  Shell& shell = webshell::lookup_state<Shell>(app);
  webshell::WebView view = target->webview();
  const std::string& id = activation.id;

  webshell::Result<void> done;
  if (id == "reload") {
    done = webshell::reload_page(view);
  } else if (id == "back") {
    done = webshell::run_script(view, "history.back()");
  } else if (id == "forward") {
    done = webshell::run_script(view, "history.forward()");
  } else if (id == "home") {
    done = webshell::navigate_to(view, shell.start_url);
  } else if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") {
    // Held from reading the factor to the end of set_page_zoom; the factor stays stored
    // whether the page takes it or not.
    std::lock_guard lock(shell.zoom.mutex);
    shell.zoom.value = next_zoom(id, shell.zoom.value);
    done = webshell::set_page_zoom(view, shell.zoom.value);
  } else {
    return;
  }
  if (!done) log_failure("menu action {} failed: {}", {id, done.error().text});
}

}  // namespace corvale
