/*
 * Checks the application menu built by build_app_menu and the actions run by handle_menu_event,
 * both installed through an ApplicationBuilder so the test double can build the menu and fire
 * items by id. Results are read from the double's recorded view calls. A zoom action acts on the
 * focused window, or on "main" when none is focused. Zoom is one value in shell state, shared by
 * all windows: each step adds or subtracts 0.1 and is clamped to 0.5–3.0. A failed view call
 * prints one line and leaves the stored zoom as changed.
 */
#include "src/main/app_menu.h"

#include <gtest/gtest.h>

#include "tests/src/main/shell_fixture.h"
#include "webshell/testing/double.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;
using testing::parse_url;
using K = webshell::StandardItemKind;

// Without both callbacks the double could neither build the menu nor route fired ids to the code
// under test.
webshell::ApplicationBuilder menu_builder() {
  webshell::ApplicationBuilder b;
  b.set_menu_builder(build_app_menu);
  b.set_menu_handler(handle_menu_event);
  return b;
}

class MenuTest : public ::testing::Test {
 protected:
  MenuTest() : app("https://corvale.cloud/", menu_builder()) {}
  // ASSERT inside a void helper stops only the helper, so a failed window creation still lets the
  // test go on and fail later.
  void open(const char* label) {
    webshell::WebWindowOptions options;
    options.label = label;
    options.url = parse_url("https://corvale.cloud/page");
    ASSERT_TRUE(webshell::new_web_window(app.handle(), std::move(options)).has_value());
  }
  // Keeps only the set-zoom calls, in the order they were made.
  std::vector<double> zooms() {
    std::vector<double> out;
    for (const auto& call : dbl::view_calls(app.handle())) {
      if (call.kind == dbl::ViewCall::Kind::kSetZoom) out.push_back(call.zoom);
    }
    return out;
  }
  testing::ShellApp app;
};

TEST_F(MenuTest, MenuLayout) {
  auto bar = dbl::build_menu(app.handle());
  ASSERT_TRUE(bar.has_value());
  std::vector<std::string> titles;
  for (const auto& s : bar->submenus) titles.push_back(s.text);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Corvale", "File", "Edit", "View", "Window", "Help"}));

  auto kinds = [](const webshell::MenuItem& submenu) {
    std::vector<K> out;
    for (const auto& item : submenu.items) {
      EXPECT_EQ(item.kind, webshell::MenuItem::Kind::kStandard);
      out.push_back(item.standard);
    }
    return out;
  };
  EXPECT_EQ(kinds(bar->submenus[0]),
            (std::vector<K>{K::kAbout, K::kSeparator, K::kServices, K::kSeparator, K::kHide,
                            K::kHideOthers, K::kSeparator, K::kQuit}));
  EXPECT_EQ(kinds(bar->submenus[1]), std::vector<K>{K::kCloseWindow});
  EXPECT_EQ(kinds(bar->submenus[2]), (std::vector<K>{K::kUndo, K::kRedo, K::kSeparator, K::kCut,
                                                     K::kCopy, K::kPaste, K::kSelectAll}));
  EXPECT_EQ(kinds(bar->submenus[4]),
            (std::vector<K>{K::kMinimize, K::kWindowZoom, K::kSeparator, K::kCloseWindow}));
  EXPECT_TRUE(bar->submenus[5].items.empty());

  const auto& about = bar->submenus[0].items[0].about;
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->name, "Corvale");
  EXPECT_EQ(about->version, "0.5.1");
  EXPECT_FALSE(about->authors.has_value());
  EXPECT_FALSE(about->copyright.has_value());
  EXPECT_FALSE(about->website.has_value());

  struct Expected {
    const char* id;
    const char* text;
    bool shift;
    const char* key;
  };
  // A null id marks a separator. The tenth View item, a standard fullscreen item, is checked after
  // the loop because the table has nine rows. Every action uses the primary modifier, and only Go
  // Home adds shift.
  const Expected view[] = {
      {"reload", "Reload", false, "R"},   {"back", "Back", false, "["},
      {"forward", "Forward", false, "]"}, {"home", "Go Home", true, "H"},
      {nullptr, nullptr, false, nullptr}, {"zoom-reset", "Actual Size", false, "0"},
      {"zoom-in", "Zoom In", false, "="}, {"zoom-out", "Zoom Out", false, "-"},
      {nullptr, nullptr, false, nullptr}};
  const auto& items = bar->submenus[3].items;
  ASSERT_EQ(items.size(), 10u);
  for (std::size_t i = 0; i < std::size(view); ++i) {
    if (view[i].id == nullptr) {
      EXPECT_EQ(items[i].standard, K::kSeparator) << i;
      continue;
    }
    EXPECT_EQ(items[i].kind, webshell::MenuItem::Kind::kAction);
    EXPECT_EQ(items[i].id, view[i].id);
    EXPECT_EQ(items[i].text, view[i].text);
    EXPECT_TRUE(items[i].enabled);
    ASSERT_TRUE(items[i].accelerator.has_value()) << view[i].id;
    EXPECT_TRUE(items[i].accelerator->primary);
    EXPECT_EQ(items[i].accelerator->shift, view[i].shift);
    EXPECT_EQ(items[i].accelerator->key, view[i].key);
  }
  EXPECT_EQ(items[9].standard, K::kFullscreen);
}

// Repeated additions of 0.1 are not rounded: after 19 steps the value is 2.9000000000000017. The
// next sum would pass 3.0, so it is clamped to exactly 3.0 and stays there.
TEST_F(MenuTest, ZoomInSteps) {
  open("main");
  for (int i = 0; i < 22; ++i) dbl::fire_menu(app.handle(), "zoom-in");
  auto z = zooms();
  ASSERT_EQ(z.size(), 22u);
  EXPECT_EQ(z[0], 1.1);
  EXPECT_EQ(z[1], 1.2000000000000002);
  EXPECT_EQ(z[18], 2.9000000000000017);
  EXPECT_EQ(z[19], 3.0);
  EXPECT_EQ(z[20], 3.0);
  EXPECT_EQ(z[21], 3.0);
}

// Subtraction runs down to 0.5000000000000001, and the next step is clamped to 0.5. A reset always
// sends 1.0.
TEST_F(MenuTest, ZoomOutStepsAndReset) {
  open("main");
  for (int i = 0; i < 7; ++i) dbl::fire_menu(app.handle(), "zoom-out");
  dbl::fire_menu(app.handle(), "zoom-reset");
  EXPECT_EQ(zooms(), (std::vector<double>{0.9, 0.8, 0.7000000000000001, 0.6000000000000001,
                                          0.5000000000000001, 0.5, 0.5, 1.0}));
}

// While popup-0 has focus, zoom, back, forward, reload and home all go to it: back and forward run
// script, and home navigates to the start URL. After focus leaves, zoom goes to "main" and goes on
// from the shared 1.1 to 1.2000000000000002, not from 1.0.
TEST_F(MenuTest, FocusedPopupIsTheTargetAndZoomIsShared) {
  open("main");
  open("popup-0");
  dbl::set_focus(app.handle(), "popup-0", true);
  dbl::fire_menu(app.handle(), "zoom-in");
  for (const char* id : {"back", "forward", "reload", "home"}) dbl::fire_menu(app.handle(), id);
  dbl::set_focus(app.handle(), "popup-0", false);
  dbl::fire_menu(app.handle(), "zoom-in");  // no focus: the main window, from the shared 1.1

  auto calls = dbl::view_calls(app.handle());
  ASSERT_EQ(calls.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].label, "popup-0") << i;
  EXPECT_EQ(calls[1].text, "history.back()");
  EXPECT_EQ(calls[2].text, "history.forward()");
  EXPECT_EQ(calls[3].kind, dbl::ViewCall::Kind::kReload);
  EXPECT_EQ(calls[4].kind, dbl::ViewCall::Kind::kNavigate);
  EXPECT_EQ(calls[4].text, "https://corvale.cloud/");
  EXPECT_EQ(calls[5].label, "main");
  EXPECT_EQ(calls[5].zoom, 1.2000000000000002);
}

// Ids match exactly, so "Reload" and an empty id do nothing. A fired id with no window open also
// does nothing, and none of these print.
TEST_F(MenuTest, UnknownIdsAndNoWindowDoNothing) {
  testing::StderrCapture err;
  dbl::fire_menu(app.handle(), "reload");  // no window at all
  open("main");
  for (const char* id : {"quit", "Reload", "zoom", "", "copy"}) dbl::fire_menu(app.handle(), id);
  EXPECT_TRUE(dbl::view_calls(app.handle()).empty());
  EXPECT_EQ(err.take(), "");
}

// The has_focus failure is not printed, and the action still reaches the main window. Each failure
// gives one "menu action <id> failed: <message>" line, and the zoom stays stored as 1.1 though
// setting it failed.
TEST_F(MenuTest, FailuresAreOneLineAndZoomStaysStored) {
  open("main");
  dbl::inject_failure(app.handle(), "has_focus", "no focus info");
  dbl::inject_failure(app.handle(), "set_page_zoom", "view busy");
  dbl::inject_failure(app.handle(), "navigate_to", "blocked");
  testing::StderrCapture err;
  dbl::fire_menu(app.handle(), "zoom-in");
  dbl::fire_menu(app.handle(), "home");
  EXPECT_EQ(err.take(),
            "[corvale] menu action zoom-in failed: view busy\n"
            "[corvale] menu action home failed: blocked\n");
  EXPECT_EQ(app.shell().zoom.value, 1.1);
}

TEST(ShellMenuAbout, PublisherAndCopyrightAreShownWhenConfigured) {
  webshell::AppContext context;
  context.package_identity.display_name = "Corvale";
  context.package_identity.version = webshell::semver::Version{1, 2, 3, "rc.1", "7"};
  context.config.bundle_publisher = "Corvale Ltd";
  context.config.bundle_copyright = "(c) Corvale";
  auto app = webshell::build_application(webshell::ApplicationBuilder(), std::move(context),
                                         webshell::testing::make_backend());
  ASSERT_TRUE(app.has_value());
  auto bar = build_app_menu(app->handle());
  ASSERT_TRUE(bar.has_value());
  const auto& about = bar->submenus[0].items[0].about;
  EXPECT_EQ(about->version, "1.2.3-rc.1+7");
  EXPECT_EQ(about->authors, std::vector<std::string>{"Corvale Ltd"});
  EXPECT_EQ(about->copyright, "(c) Corvale");
}

}  // namespace
}  // namespace corvale
