#include "components/notification/notification.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "components/notification/notification_content.h"
#include "tests/components/fake_notification_service.h"
#include "tests/support/main_loop.h"
#include "webshell/core/runtime.h"
#include "webshell/testing/double.h"

namespace wc = webshell::components;
using corvale::testing::FakeNotificationService;
using corvale::testing::spin_until;
using webshell::Json;

namespace {

// Each spin_until waits at most this long; if it returns false, the enclosing expectation fails.
constexpr auto kBound = std::chrono::seconds(15);

// An application on the test double with one notification component.
class Harness {
 public:
  // The name is copied first, because the component itself is moved into the builder and is later
  // looked up by name.
  explicit Harness(webshell::Component component) : name_(component.name) {
    webshell::ApplicationBuilder builder;
    builder.add_component(std::move(component));
    auto app = webshell::testing::build_test_application(std::move(builder));
    EXPECT_TRUE(app.has_value());
    handle_ = app->handle();
  }

  // Sends a command from the web view `from` and waits for its reply; none when the component
  // does not offer the command.
  std::optional<webshell::Result<Json>> call(const std::string& command, Json args = {},
                                             const std::string& from = "main") {
    // The reply slot is shared with the callback, so it stays valid even if a reply arrives after
    // call() has given up waiting.
    auto reply = std::make_shared<std::optional<webshell::Result<Json>>>();
    webshell::CommandCall call;
    call.name = "plugin:" + name_ + "|" + command;
    call.component = name_;
    call.command = command;
    // The default null argument becomes an empty object.
    call.args = args.is_null() ? Json::object() : std::move(args);
    call.app = handle_;
    // The label `from` decides which page the command seems to come from. Click events are later
    // expected at that same label.
    call.webview = webshell::WebView(handle_, from);
    call.reply = webshell::CommandReply([reply](webshell::Result<Json> r) { *reply = r; });
    for (auto& component : webshell::detail::runtime_of(handle_).components) {
      if (component.name != name_) continue;
      // invoke returning false means the component does not offer the command. That is reported as
      // nullopt, which is distinct from an error Result.
      if (!component.invoke(call)) return std::nullopt;
      EXPECT_TRUE(spin_until([&] { return reply->has_value(); }, kBound)) << command;
      return *reply;
    }
    // A component name that matches nothing also yields nullopt.
    return std::nullopt;
  }
  const webshell::ApplicationHandle& handle() const { return handle_; }

  void open_window(const std::string& label) {
    webshell::WebWindowOptions options;
    options.label = label;
    options.url = *webshell::url::parse("http://127.0.0.1:1/");
    ASSERT_TRUE(webshell::new_web_window(handle_, std::move(options)).has_value()) << label;
  }

 private:
  std::string name_;
  webshell::ApplicationHandle handle_;
};

}  // namespace

// The title falls back to the second argument when it is missing, empty or not a string, and the
// body defaults to empty. A flat {"title"} without "options" is read as well. An array or null
// gives both defaults.
TEST(NotificationContent, DefaultsAndShapes) {
  struct Case {
    const char* args;
    const char* title;
    const char* body;
  };
  for (const auto& c : {Case{R"({"options": {"body": "b"}})", "Corvale", "b"},
                        Case{R"({"options": {"title": "", "body": "b"}})", "Corvale", "b"},
                        Case{R"({"options": {"title": 7}})", "Corvale", ""},
                        Case{R"({"options": {"title": "T", "body": "B"}})", "T", "B"},
                        Case{R"({"title": "flat"})", "flat", ""}, Case{R"([1, 2])", "Corvale", ""},
                        Case{"null", "Corvale", ""}}) {
    auto content = wc::notification_content(Json::parse(c.args), "Corvale");
    EXPECT_EQ(content.title, c.title) << c.args;
    EXPECT_EQ(content.body, c.body) << c.args;
  }
  // options.extra is carried over verbatim as a JSON value.
  auto content =
      wc::notification_content(Json::parse(R"({"options": {"extra": {"k": [1]}}})"), "X");
  EXPECT_EQ(content.extra, Json::parse(R"({"k": [1]})"));
}

// With no title, summary and app_name both come out as "Corvale", and the basic component sends no
// actions. "show" behaves like "notify" and passes the icon through.
TEST(Notification, MissingTitleBecomesTheApplicationName) {
  FakeNotificationService service;
  ASSERT_TRUE(service.ready());
  Harness harness(wc::basic_notification_component());
  auto reply = harness.call("notify", Json::parse(R"({"options": {"body": "Saved"}})"));
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->has_value()) << reply->error().text;
  ASSERT_EQ(service.shown().size(), 1u);
  EXPECT_EQ(service.shown()[0].summary, "Corvale");
  EXPECT_EQ(service.shown()[0].app_name, "Corvale");
  EXPECT_EQ(service.shown()[0].body, "Saved");
  EXPECT_TRUE(service.shown()[0].actions.empty());

  reply = harness.call(
      "show", Json::parse(R"({"options": {"title": "Hi", "icon": "dialog-information"}})"));
  ASSERT_TRUE(reply.has_value() && reply->has_value());
  ASSERT_EQ(service.shown().size(), 2u);
  EXPECT_EQ(service.shown()[1].summary, "Hi");
  EXPECT_EQ(service.shown()[1].icon, "dialog-information");
}

// No fake service is started here, so this relies on no other server owning the name on the
// session bus. The result is an error Result, not nullopt, whose text starts with the prefix.
TEST(Notification, NoServiceIsACleanError) {
  Harness harness(wc::basic_notification_component());
  auto reply = harness.call("notify", Json::parse(R"({"options": {"title": "T"}})"));
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(reply->error().text.rfind("notification failed: ", 0), 0u) << reply->error().text;
}

// The click component adds the actions "default" and "Open" and replies with an unsigned id. That
// id reappears in the event payload together with the extra.
TEST(Notification, ClickReachesTheCreatingPage) {
  FakeNotificationService service;
  ASSERT_TRUE(service.ready());
  Harness harness(wc::click_notification_component());
  auto reply = harness.call("notify", Json::parse(R"({"options": {"title": "New message",
      "extra": {"thread": 42}}})"));
  ASSERT_TRUE(reply.has_value() && reply->has_value());
  ASSERT_TRUE(reply->value().is_number_unsigned());
  const auto page_id = reply->value().get<std::uint64_t>();
  ASSERT_EQ(service.shown().size(), 1u);
  EXPECT_EQ(service.shown()[0].actions, (std::vector<std::string>{"default", "Open"}));

  service.click(service.shown()[0].id);
  // The event arrives asynchronously after the signal, so the test spins until the double has
  // recorded one.
  auto clicked = [&] { return !webshell::testing::emitted_events(harness.handle()).empty(); };
  ASSERT_TRUE(spin_until(clicked, kBound));
  auto events = webshell::testing::emitted_events(harness.handle());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, std::optional<std::string>("main"));
  EXPECT_EQ(events[0].event, "notification://action");
  EXPECT_EQ(Json::parse(events[0].payload_json),
            Json::parse(R"({"id": )" + std::to_string(page_id) + R"(, "extra": {"thread": 42}})"));
}

TEST(Notification, PermissionsAndCommandsNotOffered) {
  // Each component is copied, so page_scripts is checked on the local copy. The script must
  // contain the component name as a quoted first argument.
  for (auto component : {wc::basic_notification_component(), wc::click_notification_component()}) {
    Harness harness(component);
    EXPECT_EQ(harness.call("is_permission_granted")->value(), Json(true));
    EXPECT_EQ(harness.call("request_permission")->value(), Json("granted"));
    EXPECT_EQ(harness.call("permission_state")->value(), Json("granted"));
    EXPECT_EQ(harness.call("check_permissions")->value(), Json::parse(R"({"display": "granted"})"));
    for (const char* command : {"cancel", "batch", "get_active", "register_listener", "close"}) {
      // Commands the component does not offer come back as nullopt, not as errors.
      EXPECT_FALSE(harness.call(command).has_value()) << command;
    }
    ASSERT_EQ(component.page_scripts.size(), 1u);
    EXPECT_NE(component.page_scripts[0].find("(\"" + component.name + "\", "), std::string::npos);
  }
}

TEST(Notification, ClickBringsTheMainWindowForward) {
  struct Case {
    const char* name;
    std::vector<const char*> windows;
    const char* closed;  // closed before the click, or none
    const char* from;    // the page that makes the notification
    std::size_t main_presents;
  };
  for (const auto& c : {
           Case{"from main, minimized", {"main"}, nullptr, "main", 1},
           Case{"from a popup", {"main", "popup-1"}, nullptr, "popup-1", 1},
           Case{"no main window", {"popup-1"}, nullptr, "popup-1", 0},
           Case{"main closed", {"main", "popup-1"}, "main", "popup-1", 0},
       }) {
    SCOPED_TRACE(c.name);
    FakeNotificationService service;
    ASSERT_TRUE(service.ready());
    Harness harness(wc::click_notification_component());
    const auto& app = harness.handle();
    // Only the windows listed in the case are opened, so in the "no main window" case the state is
    // set on a label that has no window.
    for (const char* label : c.windows) harness.open_window(label);
    webshell::testing::set_window_state(app, "main", false, true);

    // The notification is created from the case's page; the event must later reach that same
    // label, even when main has been closed.
    auto reply = harness.call("notify", Json::parse(R"({"options": {"title": "T"}})"), c.from);
    ASSERT_TRUE(reply.has_value() && reply->has_value());
    if (c.closed != nullptr) {
      ASSERT_TRUE(webshell::close_window(webshell::NativeWindow(app, c.closed)).has_value());
    }
    ASSERT_EQ(service.shown().size(), 1u);
    service.click(service.shown()[0].id);
    ASSERT_TRUE(
        spin_until([&] { return !webshell::testing::emitted_events(app).empty(); }, kBound));

    auto events = webshell::testing::emitted_events(app);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, std::optional<std::string>(c.from));
    EXPECT_EQ(events[0].event, "notification://action");
    auto main = webshell::testing::window_record(app, "main");
    // There is no record when main was never opened. When main was closed, the record stays, and
    // minimized is checked only while main is open.
    if (main) {
      EXPECT_EQ(main->present_count, c.main_presents);
      if (!main->closed) {
        EXPECT_FALSE(main->minimized);
      }
    }
    // Only the main window comes forward, not the page that made the notification.
    if (auto popup = webshell::testing::window_record(app, "popup-1")) {
      EXPECT_EQ(popup->present_count, 0u);
    }
  }
}
