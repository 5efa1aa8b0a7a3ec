// The rules core keeps for every backend, run on the WebKitGTK backend and on the test double in
// one program: the order of run events, the set-up failure rule, in-process event delivery and
// the order of window events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/load_allowance.h"
#include "tests/support/run_event_name.h"
#include "tests/support/temp_home.h"
#include "webshell/core/app.h"
#include "webshell/core/runtime.h"
#include "webshell/gtk/make_backend.h"
#include "webshell/testing/double.h"

namespace {

using Kind = webshell::RunLoopEvent::Kind;
using WindowKind = webshell::NativeWindowEvent::Kind;
using BackendFactory = std::unique_ptr<webshell::Backend> (*)();

using corvale::testing::run_event_name;

// Asks the application to exit with 99 unless stopped within the bound, so that a backend that
// never delivers fails the test instead of hanging it.
class Watchdog {
 public:
  // The thread starts in the member initialiser, so it relies on mutex_, stopped_cv_ and stopped_
  // being declared, and therefore constructed, before thread_.
  explicit Watchdog(webshell::ApplicationHandle app)
      : thread_([this, app] {
          std::unique_lock lock(mutex_);
          // The predicate covers a stop that came before the wait began and spurious wakeups;
          // wait_for returns false only when the time ran out with stopped_ still false.
          if (!stopped_cv_.wait_for(lock,
                                    corvale::testing::with_load_allowance(std::chrono::seconds(10)),
                                    [this] { return stopped_; })) {
            webshell::request_exit(app, 99);
          }
        }) {}
  // Setting the flag under the lock keeps the waiting thread from missing it between its check and
  // its sleep; the join makes destruction block until the thread ends.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stopped_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
  std::thread thread_;
};

struct BackendCase {
  const char* name;
  BackendFactory make;
};
// Lets GoogleTest print a parameter by its name in failure messages.
void PrintTo(const BackendCase& c, std::ostream* out) {
  *out << c.name;
}

class BackendRules : public ::testing::TestWithParam<BackendCase> {
 protected:
  // Applies the temporary home before each test builds its application.
  void SetUp() override { home_.apply(); }

  // Builds on the backend the test parameter makes, with a fixed bundle id and display name; a
  // failed build aborts after recording the error, since there is no Application to return.
  webshell::Application build(webshell::ApplicationBuilder builder) {
    webshell::AppContext context;
    context.config.bundle_id = "com.corvale.backend-rules";
    context.package_identity.display_name = "Corvale";
    auto app =
        webshell::build_application(std::move(builder), std::move(context), GetParam().make());
    if (!app) {
      ADD_FAILURE() << "build_application: " << app.error().text;
      std::abort();
    }
    return std::move(*app);
  }

  corvale::testing::TempHome home_;
};

TEST_P(BackendRules, SetupHookErrorStopsWithStatus101) {
  // The run happens in a death-test child process: the setup hook's error must end it with status
  // 101 and print the error text after the given prefix.
  EXPECT_EXIT(
      {
        webshell::ApplicationBuilder builder;
        builder.set_setup_hook([](const webshell::ApplicationHandle&) -> webshell::Result<void> {
          return webshell::fail("no window for you");
        });
        webshell::run_application_until_exit(build(std::move(builder)), {});
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no window for you");
}

// An in-process listener hears an event emitted during the run, on the run loop's thread; the
// run events reach the components, then the program's callback.
TEST_P(BackendRules, InProcessListenerHearsEventsAndRunEventsKeepTheirOrder) {
  std::vector<std::string> log;
  std::thread::id loop_thread;
  std::thread::id heard_on;
  std::unique_ptr<Watchdog> watchdog;
  webshell::ApplicationBuilder builder;
  webshell::Component recorder;
  recorder.name = "recorder";
  recorder.on_run_event = [&log](const webshell::ApplicationHandle&,
                                 const webshell::RunLoopEvent& e) {
    log.push_back("component:" + run_event_name(e));
  };
  builder.add_component(std::move(recorder));
  // The hook runs on the run loop's thread, so its thread id is the one the listener must later
  // report; the watchdog is made here because the hook receives the handle.
  builder.set_setup_hook([&](const webshell::ApplicationHandle& app) -> webshell::Result<void> {
    loop_thread = std::this_thread::get_id();
    watchdog = std::make_unique<Watchdog>(app);
    webshell::listen(app, "rules://ping", [&, app](const webshell::Json& payload) {
      heard_on = std::this_thread::get_id();
      log.push_back("listener:" + payload.dump());
      webshell::request_exit(app, 5);
    });
    webshell::listen(app, "rules://other",
                     [&log](const webshell::Json&) { log.push_back("listener:other"); });
    // From another thread, as the update threads emit.
    std::thread([app] { (void)webshell::emit_to_all(app, "rules://ping", {{"n", 1}}); }).join();
    return {};
  });
  int code = webshell::run_application_until_exit(
      build(std::move(builder)),
      [&log](const webshell::ApplicationHandle&, const webshell::RunLoopEvent& e) {
        log.push_back("callback:" + run_event_name(e));
      });
  // Stops and joins the watchdog before checking, so its exit request with 99 can no longer race
  // with the results.
  watchdog.reset();
  EXPECT_EQ(code, 5);
  // Each run event goes to the components before the callback, and exit-requested and exit carry
  // the code 5 the listener asked for.
  std::vector<std::string> expected = {"component:ready",
                                       "callback:ready",
                                       R"(listener:{"n":1})",
                                       "component:exit-requested 5",
                                       "callback:exit-requested 5",
                                       "component:exit 5",
                                       "callback:exit 5"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(heard_on, loop_thread);
}

TEST_P(BackendRules, EventNamesAreCheckedBeforeAnythingIsDelivered) {
  webshell::Application app = build(webshell::ApplicationBuilder());
  bool heard = false;
  // The listener is on the very name that is rejected, so a check made only after matching
  // listeners would show up as heard = true.
  webshell::listen(app.handle(), "bad name", [&heard](const webshell::Json&) { heard = true; });
  // Empty, with a space, with a non-ASCII letter, or with a dot: each must fail for both
  // emit_to_all and emit_to.
  for (const char* name : {"", "bad name", "ümlaut", "a.b"}) {
    auto sent = webshell::emit_to_all(app.handle(), name, nullptr);
    ASSERT_FALSE(sent.has_value()) << name;
    EXPECT_FALSE(webshell::emit_to(app.handle(), "main", name, nullptr).has_value()) << name;
  }
  EXPECT_FALSE(heard);
}

// The lambda names each instance after its backend, giving names such as
// Backends/BackendRules.SetupHookErrorStopsWithStatus101/gtk.
INSTANTIATE_TEST_SUITE_P(Backends, BackendRules,
                         ::testing::Values(BackendCase{"gtk", webshell::gtk::make_backend},
                                           BackendCase{"double", webshell::testing::make_backend}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- on the double alone: what a test there drives by hand --------------------------------

namespace dbl = webshell::testing;

// Without a run the double delivers at once on the emitting thread, to the in-process listeners
// and to the pages' record alike.
TEST(DoubleBackend, InProcessListenersHearEventsWithoutARun) {
  auto app = dbl::build_test_application(webshell::ApplicationBuilder());
  ASSERT_TRUE(app.has_value());
  const webshell::ApplicationHandle& handle = app->handle();
  std::vector<std::string> heard;
  auto id = webshell::listen(handle, "rules://ping",
                             [&heard](const webshell::Json& p) { heard.push_back(p.dump()); });
  ASSERT_TRUE(webshell::emit_to_all(handle, "rules://ping", 1).has_value());
  ASSERT_TRUE(webshell::emit_to(handle, "main", "rules://ping", 2).has_value());
  ASSERT_TRUE(webshell::emit_to_all(handle, "rules://pong", 3).has_value());
  webshell::unlisten(handle, id);
  ASSERT_TRUE(webshell::emit_to_all(handle, "rules://ping", 4).has_value());
  // Only the two ping emits made while listening are heard: the pong has another name and the last
  // ping comes after unlisten; emit_to "main" still reaches the in-process listener.
  EXPECT_EQ(heard, (std::vector<std::string>{"1", "2"}));
  // The pages' record keeps all four emits, whether or not a listener heard them.
  EXPECT_EQ(dbl::emitted_events(handle).size(), 4u);
}

// The same order as the WebKitGTK backend: the window's listeners, then the components.
TEST(DoubleBackend, WindowEventsReachListenersThenComponents) {
  std::vector<std::string> log;
  webshell::ApplicationBuilder builder;
  webshell::Component recorder;
  recorder.name = "recorder";
  recorder.on_window_event =
      [&log](const webshell::ApplicationHandle&, const webshell::WebWindow& window,
             const webshell::NativeWindowEvent&) { log.push_back("component:" + window.label()); };
  builder.add_component(std::move(recorder));
  auto app = dbl::build_test_application(std::move(builder));
  ASSERT_TRUE(app.has_value());
  webshell::WebWindowOptions options;
  options.label = "main";
  options.url = *webshell::url::parse("https://corvale.cloud/");
  auto window = webshell::new_web_window(app->handle(), std::move(options));
  ASSERT_TRUE(window.has_value());
  webshell::add_window_listener(
      *window, [&log](const webshell::NativeWindowEvent&) { log.push_back("listener:main"); });
  // The focus event and the close request each give one listener entry and then one component
  // entry, hence the four-entry log.
  dbl::fire_window_event(app->handle(), "main", {WindowKind::kFocused});
  ASSERT_TRUE(dbl::fire_close_requested(app->handle(), "main"));
  EXPECT_EQ(log, (std::vector<std::string>{"listener:main", "component:main", "listener:main",
                                           "component:main"}));
}

// The built-in components come with the core, whichever backend: the double has them too.
TEST(DoubleBackend, HasTheBuiltInComponentsFirst) {
  webshell::ApplicationBuilder builder;
  webshell::Component own;
  own.name = "own";
  builder.add_component(std::move(own));
  auto app = dbl::build_test_application(std::move(builder));
  ASSERT_TRUE(app.has_value());
  std::vector<std::string> names;
  // The runtime's component list, read in its stored order; the nine built-ins come before the one
  // the builder added.
  for (const auto& component : webshell::detail::runtime_of(app->handle()).components) {
    names.push_back(component.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app", "event", "image", "menu", "path", "resources",
                                             "tray", "webview", "window", "own"}));
}

}  // namespace
