// The run loop on the double: setup, an exit request and the end of the loop reach the
// program's callback in order, and the exit request saves the main window's address.
#include <gtest/gtest.h>

#include "src/main/last_url.h"
#include "src/main/startup.h"
#include "tests/src/main/file_text.h"
#include "tests/src/main/shell_fixture.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;
using Kind = webshell::RunLoopEvent::Kind;

// The setup hook opens a main window, attaches the exit listener and requests exit code 3. The
// loop then reports ready, the exit request and the exit, in that order, and the exit request
// writes the window's href to the last-URL file.
TEST(ShellRunLoop, ExitRequestSavesThenTheLoopEnds) {
  webshell::ApplicationBuilder builder;
  builder.set_setup_hook([](const webshell::ApplicationHandle& app) -> webshell::Result<void> {
    webshell::WebWindowOptions options;
    options.label = "main";
    options.url = testing::parse_url("https://corvale.cloud/inbox?f=1");
    auto window = webshell::new_web_window(app, std::move(options));
    if (!window) return std::unexpected(window.error());
    webshell::add_window_listener(*window, on_main_window_event(app));
    // Requested inside setup, yet kReady is still delivered first.
    webshell::request_exit(app, 3);
    return {};
  });
  testing::ShellApp app("https://corvale.cloud", std::move(builder));
  std::vector<Kind> seen;
  // The application is moved out of the fixture. last_url_file depends only on the temp home, so
  // it still works afterwards.
  int code = webshell::run_application_until_exit(
      std::move(*app.app),
      [&](const webshell::ApplicationHandle& h, const webshell::RunLoopEvent& e) {
        seen.push_back(e.kind);
        handle_run_event(h, e);
      });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::kReady, Kind::kExitRequested, Kind::kExit}));
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/inbox?f=1");
}

// No run loop runs here. Events are fired straight at the main window through the double.
TEST(ShellRunLoop, WindowEventsReachListenersAndOnlyCloseSaves) {
  testing::ShellApp app;
  webshell::WebWindowOptions options;
  options.label = "main";
  options.url = testing::parse_url("https://corvale.cloud/a");
  auto window = webshell::new_web_window(app.handle(), std::move(options));
  ASSERT_TRUE(window.has_value());
  webshell::add_window_listener(*window, on_main_window_event(app.handle()));
  using WK = webshell::NativeWindowEvent::Kind;
  for (WK kind : {WK::kMoved, WK::kResized, WK::kFocused, WK::kMaximizedChanged}) {
    dbl::fire_window_event(app.handle(), "main", webshell::NativeWindowEvent{kind});
  }
  // Moves, resizes, focus and maximize changes write nothing.
  EXPECT_FALSE(std::filesystem::exists(app.last_url_file()));
  dbl::fire_window_event(app.handle(), "main", webshell::NativeWindowEvent{WK::kCloseRequested});
  // A close request writes the current href.
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/a");
}

}  // namespace
}  // namespace corvale
