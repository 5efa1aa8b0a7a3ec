// The View menu's actions on real windows: they act on the focused web window, else on "main".
// Without a window manager the window presented last holds the input focus.
#include <cmath>

#include "src/main/app_menu.h"
#include "tests/src/main/gtk/program_fixture.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {
namespace {

class MenuActionsTest : public ProgramTest {
 protected:
  void activate(const char* id) {
    // Without a window manager nothing holds the focus steady while pages load; give it back
    // to the window under test before each action.
    if (keep_focused_) {
      ASSERT_TRUE(webshell::present_window(keep_focused_->native()));
      ASSERT_TRUE(spin_until([&] { return focused(*keep_focused_); }, 5s)) << id;
    }
    handle_menu_event(app_->handle(), webshell::MenuActivation{id});
  }

  // Main and popup-0 on "/popup/a"; the popup, presented last, holds the focus.
  void open_popup() {
    ASSERT_NO_FATAL_FAILURE(start());
    main_ = webshell::find_web_window(app_->handle(), "main");
    ASSERT_TRUE(main_.has_value());
    open_from("/", "/popup/a");
    popup_ = wait_for_window("popup-0");
    ASSERT_TRUE(popup_.has_value());
    ASSERT_TRUE(wait_for_address(popup_->webview(), service("/popup/a")));
  }

  bool focused(const webshell::WebWindow& window) {
    return webshell::has_focus(window).value_or(false);
  }

  // A plain window that is no web window takes the focus from both.
  void take_focus_away() {
    thief_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(thief_), 200, 100);
    gtk_widget_show(thief_);
    // The input focus can only go to a window that is already mapped.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(thief_) != FALSE; }, 5s));
    gtk_window_present(GTK_WINDOW(thief_));
    ASSERT_TRUE(spin_until([&] { return !focused(*main_) && !focused(*popup_); }, 5s));
  }

  ~MenuActionsTest() override {
    if (thief_ != nullptr) gtk_widget_destroy(thief_);
  }

  // After the action the window shows the page at this path, and that page runs.
  void expect_history(const webshell::WebWindow& window, const char* action,
                      const std::string& path) {
    std::size_t polls = polls_from(path);
    activate(action);
    EXPECT_TRUE(wait_for_address(window.webview(), service(path))) << action;
    EXPECT_TRUE(spin_until([&] { return polls_from(path) > polls; }, 10s)) << action;
  }

  void load(const webshell::WebWindow& window, const std::string& path) {
    std::size_t polls = polls_from(path);
    ASSERT_TRUE(webshell::navigate_to(window.webview(), parse_or_die(service(path))));
    ASSERT_TRUE(spin_until([&] { return polls_from(path) > polls; }, 10s)) << path;
  }

  std::optional<webshell::WebWindow> main_;
  std::optional<webshell::WebWindow> popup_;
  std::optional<webshell::WebWindow> keep_focused_;
  GtkWidget* thief_ = nullptr;
};

double zoom_of(const webshell::WebWindow& window) {
  return webkit_web_view_get_zoom_level(webshell::gtk::native_web_view(window.webview()));
}

double inner_width(WebKitWebView* view) {
  PageAnswer answer = call_page(view, "return window.innerWidth;");
  return answer.json ? std::stod(*answer.json) : -1;
}

TEST_F(MenuActionsTest, WithNoWindowFocusedActionsGoToMain) {
  ASSERT_NO_FATAL_FAILURE(open_popup());
  ASSERT_NO_FATAL_FAILURE(take_focus_away());
  WebKitWebView* main_view = view_of(*main_);

  // Zoom changes the page itself: its layout viewport shrinks by the factor.
  double width = inner_width(main_view);
  ASSERT_GT(width, 0);
  activate("zoom-in");
  activate("zoom-in");
  EXPECT_DOUBLE_EQ(zoom_of(*main_), 1.2000000000000002);
  EXPECT_TRUE(spin_until([&] { return std::abs(inner_width(main_view) - width / 1.2) <= 1; }, 5s))
      << inner_width(main_view) << " at 1.2 of " << width;
  EXPECT_DOUBLE_EQ(zoom_of(*popup_), 1.0);
  activate("zoom-reset");
  EXPECT_DOUBLE_EQ(zoom_of(*main_), 1.0);
  EXPECT_TRUE(spin_until([&] { return inner_width(main_view) == width; }, 5s));

  std::size_t loads = server().request_count("/");
  activate("reload");
  EXPECT_TRUE(spin_until([&] { return server().request_count("/") > loads; }, 10s));

  ASSERT_NO_FATAL_FAILURE(load(*main_, "/a"));
  ASSERT_NO_FATAL_FAILURE(load(*main_, "/b"));
  expect_history(*main_, "back", "/a");
  expect_history(*main_, "forward", "/b");
  expect_history(*main_, "home", "/");

  // The popup was never the target.
  EXPECT_TRUE(wait_for_address(popup_->webview(), service("/popup/a")));
  EXPECT_EQ(server().request_count("/popup/a"), 1u);
}

TEST_F(MenuActionsTest, AFocusedPopupIsTheTargetAndZoomStartsFromTheSharedFactor) {
  ASSERT_NO_FATAL_FAILURE(open_popup());
  ASSERT_TRUE(spin_until([&] { return focused(*popup_); }, 5s));
  ASSERT_FALSE(focused(*main_));

  activate("zoom-in");
  EXPECT_DOUBLE_EQ(zoom_of(*popup_), 1.1);
  EXPECT_DOUBLE_EQ(zoom_of(*main_), 1.0);

  activate("reload");
  EXPECT_TRUE(spin_until([&] { return server().request_count("/popup/a") == 2; }, 10s));
  // Main leaves the start address, so that only the popup's page polls from there.
  ASSERT_NO_FATAL_FAILURE(load(*main_, "/elsewhere"));
  keep_focused_ = popup_;
  std::size_t start_loads = server().request_count("/");
  expect_history(*popup_, "home", "/");
  expect_history(*popup_, "back", "/popup/a");
  expect_history(*popup_, "forward", "/");
  // "home" loads "/" once; going forward to it loads it again, since the shell keeps no
  // back-forward cache (a revived page would have lost its listeners).
  EXPECT_EQ(server().request_count("/"), start_loads + 2);
  EXPECT_TRUE(wait_for_address(main_->webview(), service("/elsewhere")));

  // The main window's first zoom step starts from the popup's factor, not from its own.
  keep_focused_.reset();
  ASSERT_NO_FATAL_FAILURE(take_focus_away());
  activate("zoom-in");
  EXPECT_DOUBLE_EQ(zoom_of(*main_), 1.2000000000000002);
  EXPECT_DOUBLE_EQ(zoom_of(*popup_), 1.1);
}

}  // namespace
}  // namespace corvale::testing
