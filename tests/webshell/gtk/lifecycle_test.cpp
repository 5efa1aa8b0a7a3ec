// The run loop's exit order, the last window, crashed web content and kept website data.
#include <glib/gstdio.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "tests/support/run_event_name.h"
#include "tests/webshell/gtk/fixture.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {
namespace {

namespace fs = std::filesystem;
using fs_path = std::filesystem::path;
using Kind = webshell::RunLoopEvent::Kind;
using WindowKind = webshell::NativeWindowEvent::Kind;

// Only these two window event kinds are mapped. Other kinds give nullopt and stay out of the log,
// so the expected sequences hold whatever other events occur.
std::optional<std::string> window_event_name(const webshell::NativeWindowEvent& e) {
  if (e.kind == WindowKind::kCloseRequested) return "close-requested";
  if (e.kind == WindowKind::kDestroyed) return "destroyed";
  return std::nullopt;
}

class LifecycleTest : public ShellTest {
 protected:
  // Runs the loop with a setup hook that opens "main" and calls `on_loaded` once it loaded.
  int run_with_main(std::function<void(const webshell::WebWindow&)> on_loaded) {
    webshell::ApplicationBuilder builder;
    webshell::Component recorder;
    recorder.name = "recorder";
    // Component hooks, the window listener and the run callback all append to one log with
    // prefixes. The expected vectors therefore fix their relative order.
    recorder.on_run_event = [this](const webshell::ApplicationHandle&,
                                   const webshell::RunLoopEvent& e) {
      log.push_back("component:" + run_event_name(e));
    };
    recorder.on_window_event = [this](const webshell::ApplicationHandle&,
                                      const webshell::WebWindow&,
                                      const webshell::NativeWindowEvent& e) {
      if (auto name = window_event_name(e)) log.push_back("component:" + *name);
    };
    builder.add_component(std::move(recorder));
    builder.set_setup_hook(
        [this, on_loaded](const webshell::ApplicationHandle& app) -> webshell::Result<void> {
          // The deadline starts inside the setup hook, so it runs with the loop. Its 20 s bound is
          // widened by the load allowance.
          deadline.start(app, 20s);
          webshell::WebWindowOptions options;
          options.label = "main";
          options.url = parse_or_die(service("/"));
          options.page_load_hook = [this, on_loaded](const webshell::WebView& view,
                                                     const webshell::PageLoadEvent& e) {
            if (e.phase != webshell::PageLoadPhase::kFinished) return;
            // A WebWindow handle is rebuilt from the view's application and label for on_loaded.
            on_loaded(webshell::WebWindow(view.app(), view.label()));
          };
          auto window = webshell::new_web_window(app, std::move(options));
          if (!window) return std::unexpected(window.error());
          // The listener is added right after the window is created. The expected logs show it
          // sees each window event before the component's hook does.
          webshell::add_window_listener(*window, [this](const webshell::NativeWindowEvent& e) {
            if (auto name = window_event_name(e)) log.push_back("listener:" + *name);
          });
          return {};
        });
    webshell::Application app = build(std::move(builder));
    // The handle is kept so tests can query the application after run_application_until_exit has
    // taken the Application.
    handle = app.handle();
    return webshell::run_application_until_exit(
        std::move(app),
        [this](const webshell::ApplicationHandle&, const webshell::RunLoopEvent& e) {
          log.push_back("callback:" + run_event_name(e));
        });
  }

  std::vector<std::string> log;
  RunDeadline deadline;
  webshell::ApplicationHandle handle;
};

TEST_F(LifecycleTest, CloseRequestOfTheLastWindowEndsTheRunWithCodeZero) {
  int code = run_with_main([](const webshell::WebWindow& window) {
    // The window manager's path: a close request, then the window goes.
    ASSERT_TRUE(webshell::close_window(window.native()).has_value());
  });
  EXPECT_EQ(code, 0);
  // ready goes to components and then to the callback. Each window event goes to the listener and
  // then to components. Once the last window is destroyed, an exit request with code 0 follows,
  // and then exit.
  std::vector<std::string> expected = {"component:ready",
                                       "callback:ready",
                                       "listener:close-requested",
                                       "component:close-requested",
                                       "listener:destroyed",
                                       "component:destroyed",
                                       "component:exit-requested 0",
                                       "callback:exit-requested 0",
                                       "component:exit 0",
                                       "callback:exit 0"};
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(webshell::list_web_windows(handle).empty());
  // After the loop a worker's operation fails at once instead of waiting for the main thread.
  auto late = std::async(std::launch::async, [this] {
    return webshell::current_url(webshell::WebView(handle, "main"));
  });
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  // The exact error text is compared, so a change to that message breaks this test.
  EXPECT_EQ(late.get().error().text, "the application is not running");
}

TEST_F(LifecycleTest, ExitRequestRunsComponentsThenCallbackThenExitThenCleanUp) {
  int code = run_with_main(
      [](const webshell::WebWindow& window) { webshell::request_exit(window.app(), 7); });
  EXPECT_EQ(code, 7);
  // With an explicit exit request the exit events come first. The window is destroyed only
  // afterwards, during clean-up, and no close-requested appears.
  std::vector<std::string> expected = {
      "component:ready",           "callback:ready",     "component:exit-requested 7",
      "callback:exit-requested 7", "component:exit 7",   "callback:exit 7",
      "listener:destroyed",        "component:destroyed"};
  EXPECT_EQ(log, expected);
}

TEST_F(LifecycleTest, ExitRequestFromAWorkerThread) {
  std::thread worker;
  int code = run_with_main([&](const webshell::WebWindow& window) {
    // The worker is assigned inside on_loaded, during the run, and joined only after the run has
    // returned.
    worker = std::thread([app = window.app()] { webshell::request_exit(app, 3); });
  });
  worker.join();
  EXPECT_EQ(code, 3);
  // Exactly one exit request event is logged, although the request came from another thread.
  EXPECT_EQ(std::count(log.begin(), log.end(), "callback:exit-requested 3"), 1);
}

TEST_F(LifecycleTest, SetupHookErrorStopsWithItsMessage) {
  // EXPECT_EXIT runs the block in a child process. The failing setup hook must end that process
  // with code 101 and print its message to stderr.
  EXPECT_EXIT(
      {
        webshell::ApplicationBuilder builder;
        builder.set_setup_hook([](const webshell::ApplicationHandle&) -> webshell::Result<void> {
          return webshell::fail("no window for you");
        });
        webshell::Application app = build(std::move(builder));
        webshell::run_application_until_exit(std::move(app), {});
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no window for you");
}

TEST_F(LifecycleTest, KilledWebProcessCallsTheContentTerminatedHook) {
  std::vector<std::string> terminated;
  webshell::ApplicationBuilder builder;
  // The hook reloads from within itself. A second request for /page shows the reload happened.
  builder.set_content_terminated_hook([&](const webshell::WebView& view) {
    terminated.push_back(view.label());
    EXPECT_TRUE(webshell::reload_page(view).has_value());
  });
  webshell::Application app = build(std::move(builder));
  webshell::WebWindow window = open_window(app, "main", service("/page"));
  ASSERT_EQ(server().request_count("/page"), 1u);
  // The web content process is killed directly, so the hook fires as it would after a crash.
  webkit_web_view_terminate_web_process(view_of(window));
  ASSERT_TRUE(spin_until([&] { return !terminated.empty(); }, 10s));
  EXPECT_EQ(terminated, std::vector<std::string>{"main"});
  // The hook's reload brought the page back.
  EXPECT_TRUE(spin_until([&] { return server().request_count("/page") == 2; }, 15s));
}

TEST_F(LifecycleTest, CookiesSurviveARestart) {
  server().set_handler([](const LoopbackHttpServer::Request& request) {
    LoopbackHttpServer::Response response;
    response.body = "<!doctype html><p>ok</p>";
    if (request.path == "/login") {
      response.headers.emplace_back("Set-Cookie", "session=kept; Max-Age=3600; Path=/");
    }
    return response;
  });
  {
    webshell::Application first = build();
    open_window(first, "main", service("/login"));
    spin_for(500ms);
  }
  spin_for(500ms);
  webshell::Application second = build();
  open_window(second, "main", service("/again"));
  std::string cookie;
  for (const auto& request : server().requests()) {
    // Of the /again requests that carry a cookie header, the last one's value is kept.
    if (request.path == "/again" && request.headers.contains("cookie")) {
      cookie = request.headers.at("cookie");
    }
  }
  EXPECT_EQ(cookie, "session=kept");
  // The cookie store sits under the data home, in a directory named by the bundle id that
  // make_context sets.
  EXPECT_TRUE(
      std::filesystem::exists(home_.data_home() / "com.corvale.test/webkit/cookies.sqlite"));
}

TEST_F(LifecycleTest, UnusableDataDirectoryFallsBackToAnEphemeralSession) {
  // A regular file stands where the data directory would go, so that directory cannot be created.
  std::filesystem::path blocker = home_.path() / "not-a-directory";
  std::ofstream(blocker) << "x";
  setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  ::testing::internal::CaptureStderr();
  webshell::Application app = build();
  std::string err = ::testing::internal::GetCapturedStderr();
  // build warns on stderr and goes on, and the window below still loads its page.
  EXPECT_NE(err.find("this session's logins will not be kept"), std::string::npos) << err;
  webshell::WebWindow window = open_window(app, "main", service("/"));
  EXPECT_EQ(webshell::current_url(window.webview())->href(), service("/"));
}

TEST_F(LifecycleTest, RestartExitsThroughTheExitPathAndStartsTheProgramAgain) {
  fs_path marker = home_.path() / "relaunched";
  fs_path events = home_.path() / "events";
  // restart_application starts this test program again, and that process inherits the marker
  // variable set in the child. So in the relaunched process this branch writes the mark and
  // returns instead of running the test again.
  if (const char* again = std::getenv("WEBSHELL_TEST_RELAUNCH_MARKER")) {
    // The relaunched process: leave the mark, with what it got for compositing, and end.
    const char* compositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    std::ofstream(again) << "relaunched " << (compositing != nullptr ? compositing : "unset");
    return;
  }
  const char* inherited = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  // The value read before the child runs is the one the relaunched process must also see.
  const std::string user_value = inherited != nullptr ? inherited : "unset";
  EXPECT_EXIT(
      {
        setenv("WEBSHELL_TEST_RELAUNCH_MARKER", marker.c_str(), 1);
        webshell::ApplicationBuilder builder;
        webshell::Component recorder;
        recorder.name = "recorder";
        recorder.on_run_event = [events](const webshell::ApplicationHandle&,
                                         const webshell::RunLoopEvent& e) {
          std::ofstream(events, std::ios::app) << run_event_name(e) << "\n";
        };
        builder.add_component(std::move(recorder));
        builder.set_setup_hook(
            [](const webshell::ApplicationHandle& app) -> webshell::Result<void> {
              // Restarting from the setup hook must still pass through exit-requested and exit, as
              // the events file shows below.
              webshell::restart_application(app);
              return {};
            });
        webshell::run_application(build(std::move(builder)), {});
      },
      ::testing::ExitedWithCode(0), "");
  // The relaunched process runs on its own, so the test polls until the mark has content.
  ASSERT_TRUE(spin_until([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 20s));
  // It starts as it was started, not with the shell's compositing setting.
  std::ifstream mark(marker);
  std::string mark_text((std::istreambuf_iterator<char>(mark)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mark_text, "relaunched " + user_value);
  std::ifstream in(events);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only ready and the exit pair are recorded. The code they carry is the one the restart path
  // passes.
  EXPECT_EQ(text, "ready\nexit-requested 2147483647\nexit 2147483647\n");
}

TEST_F(LifecycleTest, GeometryOperationsAndTheirEvents) {
  webshell::Application app = build();
  webshell::WebWindow window = open_window(app, "main", service("/"));
  std::vector<webshell::NativeWindowEvent> seen;
  webshell::add_window_listener(window,
                                [&](const webshell::NativeWindowEvent& e) { seen.push_back(e); });
  webshell::NativeWindow native = window.native();
  EXPECT_EQ(*webshell::scale_factor(native), 1.0);
  // The default icon that make_context sets is expected on the native window, so its width must
  // match the icon's 2.
  GdkPixbuf* icon = gtk_window_get_icon(webshell::gtk::native_window(native));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
  auto size = webshell::inner_size(native);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 800u);
  EXPECT_EQ(size->height, 600u);

  ASSERT_TRUE(webshell::set_inner_size(native, webshell::PhysicalSize{900, 700}));
  ASSERT_TRUE(webshell::set_outer_position(native, webshell::PhysicalPosition{50, 60}));
  // Any matching event is accepted, not just the last one, because intermediate sizes and
  // positions may be reported first.
  auto resized_to = [&](std::uint32_t w, std::uint32_t h) {
    for (const auto& e : seen) {
      if (e.kind == WindowKind::kResized && e.size.width == w && e.size.height == h) return true;
    }
    return false;
  };
  auto moved_to = [&](std::int32_t x, std::int32_t y) {
    for (const auto& e : seen) {
      if (e.kind == WindowKind::kMoved && e.position.x == x && e.position.y == y) return true;
    }
    return false;
  };
  EXPECT_TRUE(spin_until([&] { return resized_to(900, 700) && moved_to(50, 60); }, 5s));
  EXPECT_EQ(webshell::inner_size(native)->width, 900u);
  EXPECT_EQ(webshell::outer_position(native)->x, 50);
  EXPECT_EQ(webshell::outer_position(native)->y, 60);
  auto monitors = webshell::available_monitors(app.handle());
  ASSERT_TRUE(monitors.has_value());
  ASSERT_FALSE(monitors->empty());
  EXPECT_GT((*monitors)[0].size.width, 0u);
  EXPECT_EQ(*webshell::window_theme(native), "light");
  EXPECT_TRUE(webshell::set_window_title(native, "Renamed").has_value());
  // The title is read back from the native window, not from the value that was passed in.
  EXPECT_EQ(*webshell::window_title(native), "Renamed");
}

}  // namespace
}  // namespace corvale::testing
