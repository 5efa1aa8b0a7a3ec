/*
 * Tests crash recovery. on_web_content_terminated, installed as the builder's hook, reloads
 * whichever window's web content ended, popups and the offline page included. A failed reload
 * prints one line and is not retried. When the same page keeps crashing, reloads stop with one
 * message after the fourth crash within 60 seconds. The count belongs to each application, not to
 * the process. window_state_filter accepts only the exact label "main".
 */
#include "src/main/crash_recovery.h"

#include <gtest/gtest.h>

#include "tests/src/main/shell_fixture.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;
using testing::parse_url;

TEST(ShellWindowStateFilter, AcceptsOnlyMain) {
  const std::pair<const char*, bool> cases[] = {
      {"main", true}, {"Main", false}, {"main ", false}, {"popup-0", false},
      {"", false},    {"mai", false},  {"MAIN", false},
  };
  for (const auto& [label, accepted] : cases)
    EXPECT_EQ(window_state_filter(label), accepted) << label;
  // With an explicit length of five, the trailing NUL is part of the label, so the exact match
  // rejects it.
  EXPECT_FALSE(window_state_filter(std::string_view("main\0", 5)));
}

class CrashRecoveryTest : public ::testing::Test {
 protected:
  // Both windows start at the same URL, so tests that need a crashing page set main's current URL
  // separately.
  CrashRecoveryTest() : app("https://corvale.cloud", builder()) {
    for (const char* label : {"main", "popup-0"}) {
      webshell::WebWindowOptions options;
      options.label = label;
      options.url = parse_url("https://corvale.cloud/");
      EXPECT_TRUE(webshell::new_web_window(app.handle(), std::move(options)).has_value());
    }
  }
  static webshell::ApplicationBuilder builder() {
    webshell::ApplicationBuilder b;
    b.set_content_terminated_hook(on_web_content_terminated);
    return b;
  }
  testing::ShellApp app;
};

// Reloads follow the order of the terminations, and a popup is treated like "main".
TEST_F(CrashRecoveryTest, ReloadsTheMainWindowAndPopupsOnce) {
  testing::StderrCapture err;
  dbl::fire_web_content_terminated(app.handle(), "popup-0");
  dbl::fire_web_content_terminated(app.handle(), "main");
  auto calls = dbl::view_calls(app.handle());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, dbl::ViewCall::Kind::kReload);
  EXPECT_EQ(calls[0].label, "popup-0");
  EXPECT_EQ(calls[1].label, "main");
  EXPECT_EQ(err.take(), "");
}

TEST_F(CrashRecoveryTest, OfflinePageIsReloadedToo) {
  dbl::set_current_url(app.handle(), "main", "app://localhost/offline.html?target=x");
  dbl::fire_web_content_terminated(app.handle(), "main");
  ASSERT_EQ(dbl::view_calls(app.handle()).size(), 1u);
}

// A failed reload is not recorded as a view call, and no second attempt follows.
TEST_F(CrashRecoveryTest, FailedReloadIsOneLineAndNoRetry) {
  dbl::inject_failure(app.handle(), "reload_page", "web process gone");
  testing::StderrCapture err;
  dbl::fire_web_content_terminated(app.handle(), "main");
  EXPECT_EQ(err.take(), "[corvale] reload after WebContent termination failed: web process gone\n");
  EXPECT_TRUE(dbl::view_calls(app.handle()).empty());
}

// Crashes one to three reload the page, the fourth prints the give-up line, and the fifth and
// sixth stay silent, which gives three reloads. Then a crash in popup-0, and one in main at
// another address, each reload again.
TEST_F(CrashRecoveryTest, APageThatKeepsCrashingIsLeftAloneAfterThreeReloads) {
  dbl::set_current_url(app.handle(), "main", "https://corvale.cloud/crashing");
  testing::StderrCapture err;
  for (int i = 0; i < 6; ++i) dbl::fire_web_content_terminated(app.handle(), "main");
  EXPECT_EQ(dbl::view_calls(app.handle()).size(), 3u);
  EXPECT_EQ(err.take(),
            "[corvale] web content keeps crashing (4 times within 60 seconds); not reloading it "
            "again\n");
  // Another page, or the same address in another window, is reloaded as before.
  testing::StderrCapture quiet;
  dbl::fire_web_content_terminated(app.handle(), "popup-0");
  dbl::set_current_url(app.handle(), "main", "https://corvale.cloud/other");
  dbl::fire_web_content_terminated(app.handle(), "main");
  EXPECT_EQ(dbl::view_calls(app.handle()).size(), 5u);
  EXPECT_EQ(quiet.take(), "");
}

// Once the first app has given up on /crashing, a second ShellApp at the same address still
// reloads on its first crash and prints nothing.
TEST_F(CrashRecoveryTest, EachApplicationCountsItsOwnCrashes) {
  dbl::set_current_url(app.handle(), "main", "https://corvale.cloud/crashing");
  {
    testing::StderrCapture given_up;
    for (int i = 0; i < 4; ++i) dbl::fire_web_content_terminated(app.handle(), "main");
  }
  ASSERT_EQ(dbl::view_calls(app.handle()).size(), 3u);

  testing::ShellApp other("https://corvale.cloud", builder());
  webshell::WebWindowOptions options;
  options.label = "main";
  options.url = parse_url("https://corvale.cloud/crashing");
  ASSERT_TRUE(webshell::new_web_window(other.handle(), std::move(options)).has_value());
  dbl::set_current_url(other.handle(), "main", "https://corvale.cloud/crashing");
  testing::StderrCapture err;
  dbl::fire_web_content_terminated(other.handle(), "main");
  EXPECT_EQ(dbl::view_calls(other.handle()).size(), 1u);
  EXPECT_EQ(err.take(), "");
}

}  // namespace
}  // namespace corvale
