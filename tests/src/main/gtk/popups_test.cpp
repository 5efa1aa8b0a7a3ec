// Windows that service pages open from their own scripts (after a fetch, not a click): popups
// of the start origin, links handed to the system, refusals, and a popup's own requests.
#include <string>
#include <vector>

#include "tests/src/main/gtk/program_fixture.h"

namespace corvale::testing {
namespace {

class PopupsTest : public ProgramTest {};

std::vector<std::string> labels(const webshell::ApplicationHandle& app) {
  std::vector<std::string> out;
  for (const auto& [label, window] : webshell::list_web_windows(app)) out.push_back(label);
  return out;
}

TEST_F(PopupsTest, ScriptOpenedWindowsBecomePopupsOrGoToTheSystem) {
  ASSERT_NO_FATAL_FAILURE(start());
  const webshell::ApplicationHandle& app = app_->handle();
  ::testing::internal::CaptureStderr();

  // The start origin: a native window whose title follows its page.
  open_from("/", "/popup/a?x=1");
  auto first = wait_for_window("popup-0");
  ASSERT_TRUE(first.has_value()) << "the request never reached the new-window hook";
  EXPECT_TRUE(wait_for_address(first->webview(), service("/popup/a?x=1")));
  EXPECT_TRUE(spin_until([&] { return title_of(*first) == "Popup a"; }, 10s)) << title_of(*first);

  open_from("/", "about:blank");
  auto second = wait_for_window("popup-1");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(labels(app), (std::vector<std::string>{"main", "popup-0", "popup-1"}));

  // Another origin goes to the system's handler; an ftp address is refused. The refusal is
  // known to be done when the address ordered after it reaches the system.
  const std::string elsewhere = "https://127.0.0.1:9/elsewhere?q=1";
  const std::string after = "https://127.0.0.1:9/after-ftp";
  open_from("/", elsewhere);
  open_from("/", "ftp://127.0.0.1/file.txt");
  open_from("/", after);
  ASSERT_TRUE(spin_until([&] { return recorder_.opened().size() >= 2; }, 15s))
      << ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(recorder_.opened(), (std::vector<std::string>{elsewhere, after}));

  // A popup's own requests follow the same rules, judged against the start address.
  const std::string from_popup = "https://127.0.0.1:9/from-popup";
  open_from("/popup/a", "/popup/b");
  open_from("/popup/a", from_popup);
  auto third = wait_for_window("popup-2");
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(spin_until([&] { return title_of(*third) == "Popup b"; }, 10s)) << title_of(*third);
  ASSERT_TRUE(spin_until([&] { return recorder_.opened().size() >= 3; }, 15s));
  EXPECT_EQ(recorder_.opened().back(), from_popup);

  spin_for(300ms);  // a stray window would have appeared by now
  EXPECT_EQ(labels(app), (std::vector<std::string>{"main", "popup-0", "popup-1", "popup-2"}));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[corvale]"), std::string::npos) << err;
  // The main window keeps its own title.
  EXPECT_EQ(title_of(*webshell::find_web_window(app, "main")), "Corvale");
}

// Mail and telephone addresses that a page navigates to in its own window (a location change, a
// plain link) go to the system, and the page stays where it was, in the main window and in a
// popup alike.
TEST_F(PopupsTest, MailAndTelephoneNavigationsGoToTheSystemAndThePageStays) {
  ASSERT_NO_FATAL_FAILURE(start());
  const webshell::ApplicationHandle& app = app_->handle();
  ::testing::internal::CaptureStderr();
  auto main = webshell::find_web_window(app, "main");
  ASSERT_TRUE(main.has_value());

  open_from("/", "go:mailto:someone@example.com?subject=Hi");
  open_from("/", "link:tel:+4930123");
  ASSERT_TRUE(spin_until([&] { return recorder_.opened().size() >= 2; }, 20s))
      << ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(recorder_.opened(),
            (std::vector<std::string>{"mailto:someone@example.com?subject=Hi", "tel:+4930123"}));
  // Still the same page: it keeps polling, at its own address, with its own title.
  std::size_t polls = polls_from("/");
  EXPECT_TRUE(spin_until([&] { return polls_from("/") > polls + 2; }, 10s));
  EXPECT_TRUE(wait_for_address(main->webview(), service("/"), 1s));

  open_from("/", "/popup/a");
  auto popup = wait_for_window("popup-0");
  ASSERT_TRUE(popup.has_value());
  ASSERT_TRUE(spin_until([&] { return polls_from("/popup/a") > 0; }, 15s));
  open_from("/popup/a", "link:mailto:other@example.com");
  open_from("/popup/a", "go:tel:112");
  ASSERT_TRUE(spin_until([&] { return recorder_.opened().size() >= 4; }, 20s));
  EXPECT_EQ(recorder_.opened()[2], "mailto:other@example.com");
  EXPECT_EQ(recorder_.opened()[3], "tel:112");
  polls = polls_from("/popup/a");
  EXPECT_TRUE(spin_until([&] { return polls_from("/popup/a") > polls + 2; }, 10s));
  EXPECT_TRUE(wait_for_address(popup->webview(), service("/popup/a"), 1s));
  EXPECT_TRUE(spin_until([&] { return title_of(*popup) == "Popup a"; }, 5s)) << title_of(*popup);

  // Other navigations stay the web view's own.
  open_from("/popup/a", "go:/popup/c");
  EXPECT_TRUE(wait_for_address(popup->webview(), service("/popup/c")));
  EXPECT_EQ(recorder_.opened().size(), 4u);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[corvale]"), std::string::npos) << err;
}

}  // namespace
}  // namespace corvale::testing
