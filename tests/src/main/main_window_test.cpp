#include "src/main/main_window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "src/main/probe.h"
#include "tests/src/main/loopback_listeners.h"
#include "tests/src/main/shell_fixture.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;
using testing::parse_url;
using Clock = std::chrono::steady_clock;

std::string local(std::uint16_t port, std::string_view path = "/") {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// Creates the data directory first, because std::ofstream does not create missing directories. The
// text is written as given, with no newline added.
void remember(const testing::ShellApp& app, std::string_view text) {
  std::filesystem::create_directories(app.data_dir());
  std::ofstream(app.last_url_file()) << text;
}

// The listener accepts, so the probe succeeds and the start address itself is opened, with the
// main window's fixed sizes and hooks.
TEST(ShellMainWindow, ReachableServiceOpensTheStartAddressWithTheMainOptions) {
  testing::LoopbackListener service;
  testing::ShellApp app(local(service.port()));
  ASSERT_TRUE(setup_main_window(app.handle()).has_value());

  ASSERT_EQ(dbl::window_labels(app.handle()), std::vector<std::string>{"main"});
  auto main = dbl::window_record(app.handle(), "main");
  const webshell::WebWindowOptions& o = main->options;
  EXPECT_EQ(o.url.href(), local(service.port()));
  EXPECT_EQ(o.title, "Corvale");
  ASSERT_TRUE(o.inner_size && o.min_inner_size);
  EXPECT_EQ(o.inner_size->width, 1280);
  EXPECT_EQ(o.inner_size->height, 832);
  EXPECT_EQ(o.min_inner_size->width, 960);
  EXPECT_EQ(o.min_inner_size->height, 600);
  // The main window has no file-drop handler, position, opener or title hook. The popups test
  // shows that popups do get a title hook.
  EXPECT_FALSE(o.file_drop_handler);
  EXPECT_FALSE(o.position.has_value());
  EXPECT_FALSE(o.opener.has_value());
  EXPECT_FALSE(o.title_changed_hook);
  EXPECT_TRUE(o.download_hook && o.new_window_hook && o.page_load_hook && o.navigation_hook);
  // Exactly one window listener is attached to the main window.
  EXPECT_EQ(main->listener_count, 1u);
}

TEST(ShellMainWindow, RememberedAddressIsUsedWhenReachable) {
  testing::LoopbackListener service;
  testing::ShellApp app(local(service.port()));
  // The file ends in a newline, but the expected href has none, so the stored text is trimmed
  // before it is used.
  remember(app, local(service.port(), "/projects/7?tab=files") + "\n");
  ASSERT_TRUE(setup_main_window(app.handle()).has_value());
  EXPECT_EQ(dbl::window_record(app.handle(), "main")->options.url.href(),
            local(service.port(), "/projects/7?tab=files"));
}

// The closed port refuses, so the offline page is opened with the remembered address as its
// target. Each ":" becomes %3A and each "/" becomes %2F.
TEST(ShellMainWindow, UnreachableServiceOpensTheOfflinePageForTheRememberedAddress) {
  std::uint16_t port = testing::LoopbackListener::closed_port();
  testing::ShellApp app(local(port));
  remember(app, local(port, "/projects/7"));
  ASSERT_TRUE(setup_main_window(app.handle()).has_value());
  EXPECT_EQ(dbl::window_record(app.handle(), "main")->options.url.href(),
            "app://localhost/offline.html?target=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) +
                "%2Fprojects%2F7");
}

// The remembered "/login" address is not used. The offline target is the start address, which ends
// in an encoded "/" (%2F).
TEST(ShellMainWindow, RefusedRememberedAddressFallsBackToStart) {
  std::uint16_t port = testing::LoopbackListener::closed_port();
  testing::ShellApp app(local(port));
  remember(app, local(port, "/login"));
  ASSERT_TRUE(setup_main_window(app.handle()).has_value());
  auto url = parse_url(dbl::window_record(app.handle(), "main")->options.url.href());
  EXPECT_EQ(url.query(), "target=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2F");
}

// "corvale:home" has no host, so no probe runs. Finishing in less than PROBE_WAIT shows that
// nothing waited.
TEST(ShellMainWindow, StartAddressWithoutHostGoesOfflineWithoutProbe) {
  testing::ShellApp app("corvale:home");
  auto started = Clock::now();
  ASSERT_TRUE(setup_main_window(app.handle()).has_value());
  EXPECT_LT(Clock::now() - started, PROBE_WAIT);  // a probe would have waited
  EXPECT_EQ(dbl::window_record(app.handle(), "main")->options.url.href(),
            "app://localhost/offline.html?target=corvale%3Ahome");
}

// The queue is full, so the connect never completes and the probe has to give up by its deadline.
// Three seconds of slack are allowed for scheduling.
TEST(ShellMainWindow, SilentServiceChoosesTheOfflinePageWithinTheWait) {
  testing::LoopbackListener service(0, true);
  ASSERT_TRUE(service.full());
  testing::ShellApp app(local(service.port()));
  auto started = Clock::now();
  ASSERT_TRUE(setup_main_window(app.handle()).has_value());
  EXPECT_LT(Clock::now() - started, PROBE_WAIT + std::chrono::seconds(3));
  EXPECT_TRUE(dbl::window_record(app.handle(), "main")
                  ->options.url.href()
                  .starts_with("app://localhost/offline.html?target="));
  // Nothing else happens later: still one window on the offline page.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After the 300 ms pause, a late probe answer has still not opened or replaced a window.
  EXPECT_EQ(dbl::window_labels(app.handle()).size(), 1u);
}

// The existing "%20" becomes "%2520", as does the space, which parsing has already turned into
// %20. "?", "=", "&", "+" and "#" are each escaped, so the whole address survives as one query
// value.
TEST(ShellMainWindow, OfflineTargetEscapesEveryDelimiter) {
  const char* target = "https://corvale.cloud/a b?x=1&y=a+b%20c#frag";
  auto page = offline_page_for(parse_url(target));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(
      page->href(),
      "app://localhost/"
      "offline.html?target=https%3A%2F%2Fcorvale.cloud%2Fa%2520b%3Fx%3D1%26y%3Da%2Bb%2520c%23frag");
  // Exactly one pair, whose value decodes to the address unchanged.
  std::string query(page->query().value_or(""));
  // A raw "&" or "#" would split the value into a second pair or start a fragment.
  EXPECT_EQ(query.find('&'), std::string::npos);
  EXPECT_EQ(query.find('#'), std::string::npos);
}

// The injected error text comes back unchanged, and no window label is recorded.
TEST(ShellMainWindow, WindowFailureIsReturnedAndNothingIsAttached) {
  testing::ShellApp app("corvale:home");
  dbl::inject_failure(app.handle(), "new_web_window", "no display");
  auto result = setup_main_window(app.handle());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "no display");
  EXPECT_TRUE(dbl::window_labels(app.handle()).empty());
}

}  // namespace
}  // namespace corvale
