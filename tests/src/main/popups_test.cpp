/*
 * Checks how new-window requests and in-page navigations are sorted. handle_new_window either
 * creates a popup window, passes the address to the system opener, or refuses it, and it judges
 * the address against the application's start address. handle_navigation returns true only when
 * the system opener took the address. FakeOpener stands in for the system opener, recording every
 * address and optionally failing. Popups are labelled popup-N from a counter kept per application.
 * A failed window creation still uses up its number.
 */
#include "src/main/popups.h"

#include <gtest/gtest.h>

#include "tests/src/main/shell_fixture.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;
using testing::parse_url;

// Records what would have gone to the system.
struct FakeOpener {
  // Addresses in call order, recorded even when the call then fails.
  std::vector<std::string> opened;
  // When set, every call records the address and then returns this failure.
  std::optional<std::string> failure;
  // The callback captures this, so the FakeOpener must outlive it. The fixture member does so for
  // each test.
  SystemOpener fn() {
    return [this](std::string_view address) -> webshell::Result<void> {
      opened.emplace_back(address);
      if (failure) return webshell::fail(*failure);
      return {};
    };
  }
};

class PopupTest : public ::testing::Test {
 protected:
  // By default no size, position or opener is requested.
  webshell::WindowOpenDecision request(std::string_view address,
                                       webshell::WindowOpenRequest r = {}) {
    return handle_new_window(app.handle(), parse_url(address), std::move(r), opener.fn());
  }
  testing::ShellApp app;
  FakeOpener opener;
};

TEST_F(PopupTest, DecisionTable) {
  enum Outcome { kPopup, kSystem, kRefused };
  // Only exact about:blank, blob: addresses of any origin, and the start address's own origin (an
  // explicit default port included) become popups. Other about: forms, including a different
  // letter case or a fragment, are refused. http on the same host, other https hosts, mailto and
  // tel go to the system. All other schemes are refused.
  const std::pair<const char*, Outcome> cases[] = {
      {"about:blank", kPopup},
      {"blob:https://elsewhere.example/3f2a", kPopup},
      {"https://corvale.cloud/any/path?q#f", kPopup},
      {"https://corvale.cloud:443/", kPopup},
      {"about:blank#top", kRefused},
      {"about:srcdoc", kRefused},
      {"about:BLANK", kRefused},
      {"http://corvale.cloud/", kSystem},
      {"https://elsewhere.example/x", kSystem},
      {"MAILTO:someone@example.com", kSystem},
      {"tel:+4930123", kSystem},
      {"ftp://corvale.cloud/", kRefused},
      {"file:///etc/passwd", kRefused},
      {"data:text/html,hi", kRefused},
      {"javascript:alert(1)", kRefused},
      {"telnet://host", kRefused},
  };
  // Captured so the test can show that none of these decisions writes to standard error.
  testing::StderrCapture err;
  std::size_t popups = 0;
  for (const auto& [address, outcome] : cases) {
    std::size_t opened_before = opener.opened.size();
    auto decision = request(address);
    EXPECT_EQ(decision.create.has_value(), outcome == kPopup) << address;
    if (outcome == kPopup) ++popups;
    // Each system row calls the opener exactly once, and every other row calls it not at all.
    EXPECT_EQ(opener.opened.size() - opened_before, outcome == kSystem ? 1u : 0u) << address;
  }
  // This application has no main window, so the label count is the number of popups created.
  EXPECT_EQ(dbl::window_labels(app.handle()).size(), popups);
  EXPECT_EQ(opener.opened[2], "mailto:someone@example.com");
  EXPECT_EQ(err.take(), "");
}

// A page's own navigation (not a new window): mail and telephone go to the system and the
// page stays; everything else is the web view's.
TEST_F(PopupTest, NavigationTable) {
  // The bool is whether the system opener takes the navigation. Only mailto and tel do, in any
  // case; sms and telnet stay with the web view.
  const std::pair<const char*, bool> cases[] = {
      {"mailto:someone@example.com?subject=Hi", true},
      {"MAILTO:someone@example.com", true},
      {"tel:+4930123", true},
      {"https://corvale.cloud/next", false},
      {"https://elsewhere.example/", false},
      {"about:blank", false},
      {"telnet://host", false},
      {"sms:+4930123", false},
  };
  testing::StderrCapture err;
  for (const auto& [address, taken] : cases) {
    std::size_t before = opener.opened.size();
    // The return value matches whether the opener was called.
    EXPECT_EQ(handle_navigation(parse_url(address), opener.fn()), taken) << address;
    EXPECT_EQ(opener.opened.size() - before, taken ? 1u : 0u) << address;
  }
  // The mailto query is kept, and the uppercase scheme has been lowercased.
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"mailto:someone@example.com?subject=Hi",
                                      "mailto:someone@example.com", "tel:+4930123"}));
  EXPECT_EQ(err.take(), "");
  // A handler that fails: one line, and the page still stays.
  opener.failure = "no handler";
  testing::StderrCapture failed;
  // on_navigation_requested wraps the same rule as a hook. A failing opener still yields true and
  // writes one stderr line.
  EXPECT_TRUE(on_navigation_requested(opener.fn())(parse_url("tel:1")));
  EXPECT_EQ(failed.take(), "[corvale] open_url failed: no handler\n");
}

TEST_F(PopupTest, PopupOptionsAndLabels) {
  // The first request uses defaults. The second carries a size, a position and an opener token.
  auto first = request("about:blank");
  webshell::WindowOpenRequest sized;
  sized.size = webshell::LogicalSize{500, 300};
  sized.position = webshell::LogicalPosition{40, 60};
  sized.opener.token = std::make_shared<int>(7);
  auto second = request("https://corvale.cloud/print", sized);
  ASSERT_TRUE(first.create && second.create);
  // Labels are numbered from 0 in creation order.
  EXPECT_EQ(first.create->label(), "popup-0");
  EXPECT_EQ(second.create->label(), "popup-1");

  // Default popup size is 1100x760, with a 600x400 minimum and no position.
  auto a = dbl::window_record(app.handle(), "popup-0")->options;
  EXPECT_EQ(a.url.href(), "about:blank");
  EXPECT_EQ(a.title, "Corvale");
  EXPECT_EQ(a.inner_size->width, 1100);
  EXPECT_EQ(a.inner_size->height, 760);
  EXPECT_EQ(a.min_inner_size->width, 600);
  EXPECT_EQ(a.min_inner_size->height, 400);
  EXPECT_FALSE(a.position.has_value());
  EXPECT_FALSE(a.file_drop_handler);
  EXPECT_TRUE(a.opener.has_value());
  EXPECT_TRUE(a.title_changed_hook && a.download_hook && a.new_window_hook && a.navigation_hook);
  EXPECT_FALSE(a.page_load_hook);  // popups are never remembered

  auto b = dbl::window_record(app.handle(), "popup-1")->options;
  EXPECT_EQ(b.url.href(), "about:blank");  // the page's request runs in it, not this address
  EXPECT_EQ(b.inner_size->width, 500);
  EXPECT_EQ(b.inner_size->height, 300);
  // The minimum stays 600 wide even though the requested width, 500, is smaller.
  EXPECT_EQ(b.min_inner_size->width, 600);
  EXPECT_EQ(b.position->x, 40);
  EXPECT_EQ(b.position->y, 60);
  // The opener token is passed through as the same shared pointer.
  EXPECT_EQ(b.opener->token, sized.opener.token);
}

// The failed creation uses up popup-0, so the next success is popup-1. The failure is logged as
// one line.
TEST_F(PopupTest, FailedPopupSpendsItsNumber) {
  dbl::inject_failure(app.handle(), "new_web_window", "out of windows");
  testing::StderrCapture err;
  EXPECT_FALSE(request("about:blank").create.has_value());
  EXPECT_EQ(err.take(), "[corvale] popup window failed: out of windows\n");
  dbl::clear_failure(app.handle(), "new_web_window");
  auto next = request("about:blank");
  ASSERT_TRUE(next.create);
  EXPECT_EQ(next.create->label(), "popup-1");
}

// The counter is per application. The second app starts at popup-0 while this one goes on to
// popup-1.
TEST_F(PopupTest, EachApplicationNumbersItsOwnPopups) {
  ASSERT_TRUE(request("about:blank").create);
  testing::ShellApp other;
  auto first_there = handle_new_window(other.handle(), parse_url("about:blank"), {}, opener.fn());
  ASSERT_TRUE(first_there.create);
  EXPECT_EQ(first_there.create->label(), "popup-0");
  auto second_here = request("about:blank");
  ASSERT_TRUE(second_here.create);
  EXPECT_EQ(second_here.create->label(), "popup-1");
}

// A failing system open logs one line and creates no popup.
TEST_F(PopupTest, FailedSystemOpenIsOneLineAndDenied) {
  opener.failure = "no handler";
  testing::StderrCapture err;
  EXPECT_FALSE(request("https://elsewhere.example/").create.has_value());
  EXPECT_EQ(err.take(), "[corvale] open_url failed: no handler\n");
}

// A popup's own new-window hook applies the same rule, so a start-origin request from popup-0
// opens popup-1.
TEST_F(PopupTest, PopupRequestsFollowTheSameRulesAndTitlesFollowThePage) {
  auto first = request("about:blank");
  ASSERT_TRUE(first.create);
  // The popup's own hook: a start-origin request opens the next popup.
  auto nested =
      dbl::fire_new_window(app.handle(), "popup-0", parse_url("https://corvale.cloud/x"), {});
  ASSERT_TRUE(nested.create);
  EXPECT_EQ(nested.create->label(), "popup-1");

  // The page title is copied verbatim, with inner and trailing spaces kept.
  dbl::fire_title_changed(app.handle(), "popup-0", "Invoice  #12 ");
  EXPECT_EQ(dbl::window_record(app.handle(), "popup-0")->title, "Invoice  #12 ");
  // A failing set_window_title is ignored without any stderr output.
  dbl::inject_failure(app.handle(), "set_window_title", "gone");
  testing::StderrCapture err;
  dbl::fire_title_changed(app.handle(), "popup-0", "Other");
  EXPECT_EQ(err.take(), "");
}

// The other app starts on loopback, so corvale.cloud is foreign to it and goes to the system,
// whatever this fixture's start address is.
TEST_F(PopupTest, JudgedAgainstTheStartAddressNotTheAskingPage) {
  testing::ShellApp other("http://127.0.0.1:47380/");
  auto decision =
      handle_new_window(other.handle(), parse_url("https://corvale.cloud/"), {}, opener.fn());
  EXPECT_FALSE(decision.create.has_value());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://corvale.cloud/"});
}

}  // namespace
}  // namespace corvale
