// Downloads through the window's hook, new windows from window.open, and the menu bar.
#include <fstream>
#include <sstream>

#include "tests/webshell/gtk/fixture.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {
namespace {

// The fixture adds nothing to ShellTest.
class PopupsDownloadsTest : public ShellTest {};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PopupsDownloadsTest, DownloadHookDecidesDestinationAndHearsTheEndOnce) {
  const std::string body = "downloaded bytes";
  // Paths under /files/ are served as attachments named report.bin, so they download; any other
  // path gets a plain page, including the start page.
  server().set_handler([&](const LoopbackHttpServer::Request& request) {
    LoopbackHttpServer::Response response;
    if (request.path.starts_with("/files/")) {
      response.content_type = "application/octet-stream";
      response.headers.emplace_back("Content-Disposition", "attachment; filename=\"report.bin\"");
      response.body = body;
    } else {
      response.body = "<!doctype html><p>page</p>";
    }
    return response;
  });
  struct Case {
    const char* path;
    std::optional<std::filesystem::path> replaced;  // absent: the hook cancels
    bool success;
  };
  std::filesystem::path out = home_.path() / "out";
  std::filesystem::create_directories(out);
  // Three outcomes: a new name in an existing folder succeeds; a destination in a missing folder
  // reports a failed finish; no destination cancels, and nothing is reported.
  const Case cases[] = {
      {"/files/a", out / "renamed.bin", true},
      {"/files/b", home_.path() / "no-such-folder" / "x.bin", false},
      {"/files/c", std::nullopt, false},
  };

  std::vector<webshell::DownloadRequested> requested;
  std::vector<webshell::DownloadFinished> finished;
  // Points at the running case. The hook reads it during navigation, so it is set before each
  // `navigate_to`.
  const Case* current = nullptr;
  webshell::Application app = build();
  webshell::WebWindowOptions options;
  options.label = "main";
  options.url = parse_or_die(service("/"));
  // Both kinds of event come through one variant. Returning false on a request cancels it; setting
  // `destination` moves the file.
  options.download_hook = [&](const webshell::WebView& view, webshell::WebDownloadEvent& event) {
    EXPECT_EQ(view.label(), "main");
    if (auto* r = std::get_if<webshell::DownloadRequested>(&event)) {
      requested.push_back(*r);
      if (!current->replaced) return false;
      r->destination = *current->replaced;
      return true;
    }
    // Any event that is not a request must be a finish, or `std::get` throws
    // `std::bad_variant_access`.
    finished.push_back(std::get<webshell::DownloadFinished>(event));
    return true;
  };
  auto window = webshell::new_web_window(app.handle(), std::move(options));
  ASSERT_TRUE(window.has_value());
  // The start page must have loaded once before the downloads begin.
  ASSERT_TRUE(spin_until([&] { return server().request_count("/") == 1; }, 10s));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    current = &c;
    requested.clear();
    finished.clear();
    ASSERT_TRUE(webshell::navigate_to(window->webview(), parse_or_die(service(c.path))));
    ASSERT_TRUE(spin_until([&] { return requested.size() == 1; }, 10s));
    EXPECT_EQ(requested[0].url.href(), service(c.path));
    // Before the hook changes it, the proposed destination is the downloads folder plus the name
    // from Content-Disposition.
    EXPECT_EQ(requested[0].destination, home_.downloads() / "report.bin");
    // Both cases with a destination expect a finish report, including the one that fails.
    if (c.replaced) {
      ASSERT_TRUE(spin_until([&] { return !finished.empty(); }, 10s));
    }
    // After the first report, this wait lets a duplicate arrive and fail the size check. In the
    // cancelled case, it gives any report time to show up.
    spin_for(400ms);  // a second report would arrive by now
    if (!c.replaced) {
      EXPECT_TRUE(finished.empty());
      continue;
    }
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].url.href(), service(c.path));
    EXPECT_EQ(finished[0].success, c.success);
    if (c.success) {
      EXPECT_EQ(finished[0].path, c.replaced);
      EXPECT_EQ(read_file(*c.replaced), body);
    }
  }
  // No case leaves a file at the proposed destination: the hook either moved it or cancelled it.
  EXPECT_FALSE(std::filesystem::exists(home_.downloads() / "report.bin"));
}

TEST_F(PopupsDownloadsTest, WindowOpenCreatesARelatedPopupThatCarriesOutTheRequest) {
  std::vector<std::string> requests;
  // Set to false later to check that a denied `window.open` gives the page null.
  bool allow = true;
  webshell::Application app = build();
  webshell::WebWindowOptions options;
  options.label = "main";
  options.url = parse_or_die(service("/"));
  bool loaded = false;
  options.page_load_hook = [&](const webshell::WebView&, const webshell::PageLoadEvent& e) {
    if (e.phase == webshell::PageLoadPhase::kFinished) loaded = true;
  };
  options.new_window_hook = [&](const webshell::url::Url& address,
                                webshell::WindowOpenRequest request) {
    requests.push_back(address.href());
    if (!allow) return webshell::WindowOpenDecision::deny();
    webshell::WebWindowOptions popup;
    // The label counts up from the requests seen, so the first popup is "popup-0", as
    // `find_web_window` expects.
    popup.label = "popup-" + std::to_string(requests.size() - 1);
    popup.url = parse_or_die("about:blank");
    popup.title = "Corvale";
    popup.inner_size = webshell::LogicalSize{1100, 760};
    // Passing the opener relates the popup to the page that called `window.open`, which is what
    // lets `window.opener` work below.
    popup.opener = request.opener;
    auto created = webshell::new_web_window(app.handle(), std::move(popup));
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().text);
    webshell::WindowOpenDecision decision;
    // The page's request is then loaded into this window, which the wait for /popup and the
    // popup's address below confirm.
    decision.create = *created;
    return decision;
  };
  auto main_window = webshell::new_web_window(app.handle(), std::move(options));
  ASSERT_TRUE(main_window.has_value());
  ASSERT_TRUE(spin_until([&] { return loaded; }, 10s));
  WebKitWebView* main_view = view_of(*main_window);

  PageAnswer opened =
      call_page(main_view,
                "window.popup = window.open('/popup?a=1', '_blank', 'width=500,height=400');"
                "return window.popup !== null;");
  EXPECT_EQ(opened.json.value_or(opened.error), "true");
  // Checked without waiting, so the hook must have run within the `window.open` call.
  ASSERT_EQ(requests, std::vector<std::string>{service("/popup?a=1")});
  // The popup starts at about:blank, and only then fetches /popup.
  ASSERT_TRUE(spin_until([&] { return server().request_count("/popup") == 1; }, 10s));
  auto popup = webshell::find_web_window(app.handle(), "popup-0");
  ASSERT_TRUE(popup.has_value());
  ASSERT_TRUE(spin_until(
      [&] {
        auto address = webshell::current_url(popup->webview());
        return address && address->href() == service("/popup?a=1");
      },
      10s));
  // Related to its opener: the script link between the two pages works both ways.
  ASSERT_TRUE(spin_until(
      [&] {
        // Repeated until it passes, because the popup's page may still be loading when the check
        // first runs.
        return call_page(view_of(*popup),
                         "return window.opener !== null && "
                         "window.opener.location.pathname;")
                   .json == "\"/\"";
      },
      10s));
  EXPECT_EQ(call_page(main_view, "return window.popup.location.pathname;").json, "\"/popup\"");
  ASSERT_TRUE(spin_until([&] { return *webshell::is_visible(popup->native()); }, 5s));
  // The page asked for a width.
  EXPECT_TRUE(spin_until([&] { return webshell::inner_size(popup->native())->width == 500u; }, 5s));

  allow = false;
  PageAnswer denied = call_page(main_view, "return window.open('/denied') === null;");
  EXPECT_EQ(denied.json.value_or(denied.error), "true");
  EXPECT_EQ(requests.size(), 2u);
  // Only the main window and popup-0 exist: the denied open created nothing.
  EXPECT_EQ(webshell::list_web_windows(app.handle()).size(), 2u);
}

// The first-level items of each submenu, "-" for separators.
std::vector<std::vector<std::string>> menu_labels(GtkWindow* window) {
  std::vector<std::vector<std::string>> out;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* bar =
      children != nullptr && GTK_IS_MENU_BAR(children->data) ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  if (bar == nullptr) return out;
  GList* submenus = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* s = submenus; s != nullptr; s = s->next) {
    std::vector<std::string> labels{gtk_menu_item_get_label(GTK_MENU_ITEM(s->data))};
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(s->data));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i != nullptr; i = i->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
        labels.emplace_back("-");
      } else {
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
      }
    }
    g_list_free(items);
    out.push_back(labels);
  }
  g_list_free(submenus);
  return out;
}

TEST_F(PopupsDownloadsTest, MenuBarLeavesOutMacOnlyItemsAndRunsActions) {
  using webshell::StandardItemKind;
  std::vector<std::string> activated;
  std::vector<std::vector<std::string>> labels;
  webshell::ApplicationBuilder builder;
  builder.set_menu_builder(
      [](const webshell::ApplicationHandle& app) -> webshell::Result<webshell::MenuBar> {
        // Standard items that take no extra information.
        auto item = [&](StandardItemKind kind) { return webshell::make_standard_item(app, kind); };
        webshell::AboutInfo about;
        about.name = "Corvale Test";
        std::vector<webshell::MenuItem> first = {
            webshell::make_standard_item(app, StandardItemKind::kAbout, about),
            item(StandardItemKind::kSeparator),
            item(StandardItemKind::kServices),
            item(StandardItemKind::kSeparator),
            item(StandardItemKind::kHide),
            item(StandardItemKind::kHideOthers),
            item(StandardItemKind::kSeparator),
            item(StandardItemKind::kQuit)};
        std::vector<webshell::MenuItem> view = {
            webshell::make_action_item(app, "reload", "Reload", true, "CmdOrCtrl+R"),
            webshell::make_action_item(app, "zoom-in", "Zoom In", true, "CmdOrCtrl+="),
            item(StandardItemKind::kSeparator), item(StandardItemKind::kFullscreen)};
        return webshell::make_menu_bar(app,
                                       {webshell::make_submenu(app, "Corvale Test", true, first),
                                        webshell::make_submenu(app, "View", true, view)});
      });
  // Records the ids of action items. Quit is not recorded: it uses its own action, not this
  // handler.
  builder.set_menu_handler([&](const webshell::ApplicationHandle&,
                               const webshell::MenuActivation& a) { activated.push_back(a.id); });
  // Runs inside the run loop once the application is set up, so the window, its menu bar and its
  // accelerators exist here.
  builder.set_setup_hook([&](const webshell::ApplicationHandle& app) -> webshell::Result<void> {
    webshell::WebWindowOptions options;
    options.label = "main";
    options.url = parse_or_die(service("/"));
    auto window = webshell::new_web_window(app, std::move(options));
    if (!window) return std::unexpected(window.error());
    GtkWindow* native = webshell::gtk::native_window(window->native());
    labels = menu_labels(native);
    // Control stands for the primary modifier.
    gtk_accel_groups_activate(G_OBJECT(native), GDK_KEY_r, GDK_CONTROL_MASK);
    gtk_accel_groups_activate(G_OBJECT(native), GDK_KEY_equal, GDK_CONTROL_MASK);
    // Quit is the standard item's own action: an exit request with code 0.
    gtk_accel_groups_activate(G_OBJECT(native), GDK_KEY_q, GDK_CONTROL_MASK);
    return {};
  });
  webshell::Application app = build(std::move(builder));
  // Blocks until Quit ends the run; `labels` and `activated` are filled in by the setup hook.
  int code = webshell::run_application_until_exit(std::move(app), {});
  EXPECT_EQ(code, 0);
  // Services, Hide and Hide Others are left out, and the separators around them collapse into one.
  // GTK labels keep their mnemonic underscore, as in "_Quit".
  std::vector<std::vector<std::string>> expected = {
      {"Corvale Test", "About Corvale Test", "-", "_Quit"},
      {"View", "Reload", "Zoom In", "-", "Toggle _Full Screen"}};
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(activated, (std::vector<std::string>{"reload", "zoom-in"}));
}

}  // namespace
}  // namespace corvale::testing
