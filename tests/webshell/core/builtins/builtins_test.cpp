// The built-in components on the test double: event bookkeeping, the app facts, the window
// queries, and the commands that are not offered.
#include "webshell/core/builtins/builtins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "webshell/core/app.h"
#include "webshell/core/runtime.h"
#include "webshell/testing/double.h"

namespace wt = webshell::testing;
using webshell::Json;

namespace {

// Builds a test-double application from the built-in components and calls their commands directly,
// the way the bridge would. It reads the event registry back under its mutex.
class Harness {
 public:
  Harness() {
    webshell::ApplicationBuilder builder;
    for (auto& component : webshell::builtins::builtin_components()) {
      builder.add_component(std::move(component));
    }
    auto app = wt::build_test_application(std::move(builder));
    EXPECT_TRUE(app.has_value());
    app_ = app->handle();
  }

  // "plugin:<component>|<command>" from the web view `from`; none when not offered.
  std::optional<webshell::Result<Json>> call(const std::string& component,
                                             const std::string& command, Json args = Json::object(),
                                             const std::string& from = "main",
                                             std::uint64_t document = 1) {
    // Filled by the reply callback; call expects a handled command to reply before invoke returns
    // and records a failure when it does not.
    std::optional<webshell::Result<Json>> reply;
    webshell::CommandCall call;
    call.name = "plugin:" + component + "|" + command;
    call.component = component;
    call.command = command;
    call.args = std::move(args);
    call.app = app_;
    call.webview = webshell::WebView(app_, from);
    // The document number lets a test act as a later page load of the same view; it defaults to 1.
    call.document = document;
    call.reply = webshell::CommandReply([&reply](webshell::Result<Json> r) { reply = r; });
    // Only the first component with the given name is asked; invoke returning false means the
    // command is not offered, which call reports as nullopt.
    for (auto& c : webshell::detail::runtime_of(app_).components) {
      if (c.name != component) continue;
      if (!c.invoke(call)) return std::nullopt;
      EXPECT_TRUE(reply.has_value()) << call.name << " handled without a reply";
      return reply;
    }
    ADD_FAILURE() << "no component " << component;
    return std::nullopt;
  }
  Json ok(const std::string& component, const std::string& command, Json args = Json::object(),
          const std::string& from = "main", std::uint64_t document = 1) {
    // Returns the success value, or a null Json after recording a failure when the command fails
    // or is not offered.
    auto reply = call(component, command, std::move(args), from, document);
    if (!reply || !reply->has_value()) {
      ADD_FAILURE() << component << "|" << command
                    << " failed: " << (reply ? reply->error().text : "not offered");
      return Json();
    }
    return **reply;
  }
  // The counterpart of ok: returns the error text, or empty text after recording a failure when
  // the call succeeds or is not offered.
  std::string error(const std::string& component, const std::string& command, Json args) {
    auto reply = call(component, command, std::move(args));
    if (!reply || reply->has_value()) {
      ADD_FAILURE() << component << "|" << command << " did not fail";
      return {};
    }
    return reply->error().text;
  }
  // label -> event -> handler ids
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> pages() {
    // Copies the per-view listener sets under the registry's mutex, so tests compare a snapshot
    // rather than live state.
    std::lock_guard lock(webshell::detail::runtime_of(app_).events.mutex);
    std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> out;
    for (const auto& [label, page] : webshell::detail::runtime_of(app_).events.pages)
      out[label] = page.events;
    return out;
  }
  // Uses at, so the label must still have an entry in the registry.
  std::uint64_t document_of(const std::string& label) {
    std::lock_guard lock(webshell::detail::runtime_of(app_).events.mutex);
    return webshell::detail::runtime_of(app_).events.pages.at(label).document;
  }
  webshell::WebWindow open(const std::string& label, const std::string& title = "Corvale") {
    webshell::WebWindowOptions options;
    options.label = label;
    options.title = title;
    return *webshell::new_web_window(app_, std::move(options));
  }
  const webshell::ApplicationHandle& app() const { return app_; }

 private:
  webshell::ApplicationHandle app_;
};

// Builds the {event, handler} object that listen and unlisten take; either value may be any Json,
// so tests can send wrong types.
Json listen_args(Json event, Json handler) {
  Json args = Json::object();
  args["event"] = std::move(event);
  args["handler"] = std::move(handler);
  return args;
}

}  // namespace

// The built-in components come back in this fixed order.
TEST(Builtins, ComponentsInOrder) {
  std::vector<std::string> names;
  for (const auto& c : webshell::builtins::builtin_components()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"app", "event", "image", "menu", "path", "resources",
                                             "tray", "webview", "window"}));
}

TEST(EventComponent, ListenAndUnlistenKeepListenersPerView) {
  Harness h;
  // listen replies with the handler id it was given, here 3.
  EXPECT_EQ(h.ok("event", "listen", listen_args("desktop://update-status", 3)), Json(3));
  h.ok("event", "listen", listen_args("desktop://update-status", 4));
  // A second listen with handler 4 adds nothing, because for each event the ids form a set.
  h.ok("event", "listen", listen_args("desktop://update-status", 4));
  // The trailing argument makes popup-0 the calling view, keeping its listener apart from main's.
  h.ok("event", "listen", listen_args("desktop://download-finished", 0), "popup-0");
  auto pages = h.pages();
  EXPECT_EQ(pages["main"]["desktop://update-status"], (std::set<std::uint64_t>{3, 4}));
  EXPECT_EQ(pages["popup-0"]["desktop://download-finished"], (std::set<std::uint64_t>{0}));

  h.ok("event", "unlisten", listen_args("desktop://update-status", 3));
  EXPECT_EQ(h.pages()["main"]["desktop://update-status"], (std::set<std::uint64_t>{4}));
  // Unknown handlers and events are no error.
  EXPECT_EQ(h.ok("event", "unlisten", listen_args("desktop://update-status", 99)), Json());
  h.ok("event", "unlisten", listen_args("never-listened", 1));
  h.ok("event", "unlisten", listen_args("desktop://update-status", 4));
  EXPECT_FALSE(h.pages().contains("main"));  // emptied entries go away

  // A destroyed view takes its listeners with it.
  for (auto& c : webshell::detail::runtime_of(h.app()).components) {
    // Sends kDestroyed for popup-0 to every component that takes window events; the event
    // component drops that view's listeners, leaving the registry empty.
    if (c.on_window_event) {
      c.on_window_event(h.app(), webshell::WebWindow(h.app(), "popup-0"),
                        {webshell::NativeWindowEvent::Kind::kDestroyed});
    }
  }
  EXPECT_TRUE(h.pages().empty());
}

TEST(EventComponent, ListenersBelongToOneDocumentOfOneView) {
  Harness h;
  // Listeners now carry a document number: 7 for main and 9 for popup-0.
  h.ok("event", "listen", listen_args("desktop://update-status", 1), "main", 7);
  h.ok("event", "listen", listen_args("desktop://update-status", 2), "popup-0", 9);
  // Another view cannot remove them, even with the same handler id.
  h.ok("event", "unlisten", listen_args("desktop://update-status", 1), "popup-0", 9);
  // Nor can a later document of the same view; its first listen replaces the older document's.
  h.ok("event", "unlisten", listen_args("desktop://update-status", 1), "main", 8);
  // Both unlisten calls above were ignored: handler 1 still listens in main's document 7.
  EXPECT_EQ(h.pages()["main"]["desktop://update-status"], (std::set<std::uint64_t>{1}));
  // The first listen from document 8 drops all of document 7's listeners, so only the new event
  // remains and main's document becomes 8.
  h.ok("event", "listen", listen_args("desktop://download-finished", 5), "main", 8);
  auto pages = h.pages();
  EXPECT_EQ(pages["main"],
            (std::map<std::string, std::set<std::uint64_t>>{{"desktop://download-finished", {5}}}));
  EXPECT_EQ(h.document_of("main"), 8u);
  EXPECT_EQ(pages["popup-0"]["desktop://update-status"], (std::set<std::uint64_t>{2}));
  EXPECT_EQ(h.document_of("popup-0"), 9u);
  // The view's document is gone: so are its listeners.
  webshell::forget_page_listeners(webshell::detail::runtime_of(h.app()).events, "main");
  EXPECT_FALSE(h.pages().contains("main"));
  EXPECT_TRUE(h.pages().contains("popup-0"));
}

TEST(EventComponent, RefusesBadNamesAndHandlers) {
  Harness h;
  // The text every malformed string name gets; wrong types get their own messages, checked in the
  // table below.
  const std::string bad_name =
      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  struct Case {
    Json event;
    Json handler;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a b", 1, bad_name},
      {"a.b", 1, bad_name},
      {"caf\xC3\xA9", 1, bad_name},
      {"", 1, "Event name must not be empty"},
      {5, 1, "missing event name"},
      {"ok", -1, "handler must be a non-negative integer"},
      {"ok", 1.5, "handler must be a non-negative integer"},
      {"ok", "1", "handler must be a non-negative integer"},
      {"ok", nullptr, "handler must be a non-negative integer"},
  };
  // Each case must give the same error from listen and from unlisten.
  for (const auto& c : cases) {
    for (const char* command : {"listen", "unlisten"}) {
      EXPECT_EQ(h.error("event", command, listen_args(c.event, c.handler)), c.error)
          << command << " " << c.event.dump() << " " << c.handler.dump();
    }
  }
  EXPECT_EQ(h.error("event", "listen", Json::object()), "missing event name");
  // No failed listen left a listener behind.
  EXPECT_TRUE(h.pages().empty());
}

TEST(EventComponent, EmitAndEmitTo) {
  Harness h;
  // emit without a target goes to every page and is recorded with no label; the payload is kept as
  // JSON text.
  h.ok("event", "emit", Json::parse(R"({"event": "page-said", "payload": {"a": [1, "x"]}})"));
  h.ok("event", "emit_to", Json::parse(R"({"target": "popup-0", "event": "e1"})"));
  // A target may be a plain label or an object whose label field is used.
  h.ok("event", "emit_to",
       Json::parse(R"({"target": {"kind": "WebviewWindow", "label": "main"}, "event": "e2"})"));
  EXPECT_EQ(h.error("event", "emit_to", Json::parse(R"({"event": "e3"})")), "missing target label");
  // Neither failing call is recorded: only the three good emits appear below.
  EXPECT_FALSE(h.error("event", "emit", Json::parse(R"({"event": "bad name"})")).empty());

  auto events = wt::emitted_events(h.app());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[0].label.has_value());
  EXPECT_EQ(events[0].event, "page-said");
  EXPECT_EQ(Json::parse(events[0].payload_json), Json::parse(R"({"a": [1, "x"]})"));
  EXPECT_EQ(events[1].label, std::optional<std::string>("popup-0"));
  // An emit with no payload records the text null.
  EXPECT_EQ(events[1].payload_json, "null");
  EXPECT_EQ(events[2].label, std::optional<std::string>("main"));
}

TEST(AppComponent, Facts) {
  Harness h;
  EXPECT_EQ(h.ok("app", "name"), Json("Corvale"));
  EXPECT_EQ(h.ok("app", "version"), Json("0.5.1"));
  EXPECT_EQ(h.ok("app", "identifier"), Json(""));  // the double's context has none
  EXPECT_EQ(h.ok("app", "bundle_type"), Json());   // the test does not run from a bundle
  EXPECT_EQ(h.ok("app", "webshell_version"),
            Json(std::string(webshell::builtins::shell_version())));
  EXPECT_FALSE(webshell::builtins::shell_version().empty());
  EXPECT_EQ(h.ok("app", "supports_multiple_windows"), Json(true));
  // Command names this component does not offer give nullopt rather than an error reply.
  EXPECT_FALSE(h.call("app", "register_listener").has_value());
  EXPECT_FALSE(h.call("app", "app_hide").has_value());
}

TEST(WindowComponent, QueriesTheCallingOrNamedWindow) {
  Harness h;
  auto main = h.open("main", "Corvale");
  h.open("popup-0", "Sign in");
  // State is set on the native window directly, so the commands below must read it back from the
  // window rather than from defaults.
  ASSERT_TRUE(webshell::set_inner_size(main.native(), {1000, 700}).has_value());
  ASSERT_TRUE(webshell::set_outer_position(main.native(), {30, -4}).has_value());
  ASSERT_TRUE(webshell::maximize(main.native()).has_value());

  // With no label argument a query answers for the calling view, here main.
  EXPECT_EQ(h.ok("window", "inner_size"), Json::parse(R"({"width": 1000, "height": 700})"));
  EXPECT_EQ(h.ok("window", "outer_position"), Json::parse(R"({"x": 30, "y": -4})"));
  EXPECT_EQ(h.ok("window", "is_maximized"), Json(true));
  EXPECT_EQ(h.ok("window", "is_minimized"), Json(false));
  EXPECT_EQ(h.ok("window", "title"), Json("Corvale"));
  EXPECT_EQ(h.ok("window", "theme"), Json("light"));
  // Calling from popup-0 or naming it with label both select that window; an unknown label is an
  // error reply, not a command that is not offered.
  EXPECT_EQ(h.ok("window", "title", Json::object(), "popup-0"), Json("Sign in"));
  EXPECT_EQ(h.ok("window", "title", Json::parse(R"({"label": "popup-0"})")), Json("Sign in"));
  EXPECT_EQ(h.ok("window", "is_maximized", Json::parse(R"({"label": "popup-0"})")), Json(false));
  EXPECT_EQ(h.error("window", "title", Json::parse(R"({"label": "nope"})")), "window not found");
  EXPECT_EQ(h.ok("window", "get_all_windows"), Json::parse(R"(["main", "popup-0"])"));
  EXPECT_EQ(h.ok("window", "is_closable"), Json(true));
  EXPECT_EQ(h.ok("window", "is_always_on_top"), Json(false));
  // webview_size matches the inner size set above.
  EXPECT_EQ(h.ok("webview", "webview_size"), Json::parse(R"({"width": 1000, "height": 700})"));
  // Each web view is listed with its window's label, which equals its own label in this setup.
  EXPECT_EQ(h.ok("webview", "get_all_webviews"),
            Json::parse(R"([{"label": "main", "windowLabel": "main"},
                            {"label": "popup-0", "windowLabel": "popup-0"}])"));
}

TEST(WindowComponent, Monitors) {
  Harness h;
  // Two monitors side by side: left spans x 0 to 1919, and right starts at x 1920 and spans 2560
  // pixels, to x 4479.
  wt::set_monitors(h.app(), {webshell::Monitor{"left", {0, 0}, {1920, 1080}, 1.0},
                             webshell::Monitor{"right", {1920, 0}, {2560, 1440}, 2.0}});
  auto main = h.open("main");
  // x = 2000 lies inside right's 1920..4479, so current_monitor is right.
  ASSERT_TRUE(webshell::set_outer_position(main.native(), {2000, 100}).has_value());
  const Json right = Json::parse(R"({"name": "right", "size": {"width": 2560, "height": 1440},
      "position": {"x": 1920, "y": 0}, "scaleFactor": 2.0})");
  EXPECT_EQ(h.ok("window", "available_monitors").size(), 2u);
  EXPECT_EQ(h.ok("window", "primary_monitor")["name"], Json("left"));
  EXPECT_EQ(h.ok("window", "current_monitor"), right);
  // x = 1920 is right's first column and belongs to it; x = -1 lies left of both monitors and
  // gives null.
  EXPECT_EQ(h.ok("window", "monitor_from_point", Json::parse(R"({"x": 1920, "y": 5})")), right);
  EXPECT_EQ(h.ok("window", "monitor_from_point", Json::parse(R"({"x": -1, "y": 5})")), Json());
  // Moved to 9000, 9000, beyond both monitors, the window has no current monitor.
  ASSERT_TRUE(webshell::set_outer_position(main.native(), {9000, 9000}).has_value());
  EXPECT_EQ(h.ok("window", "current_monitor"), Json());
}

TEST(Builtins, CommandsWithoutARealOperationAreNotOffered) {
  Harness h;
  h.open("main");
  // These commands have no operation behind them; call must report each as not offered rather than
  // failing it.
  const std::vector<std::pair<std::string, std::string>> absent = {
      {"window", "cursor_position"},
      {"window", "activity_name"},
      {"window", "scene_identifier"},
      {"window", "set_badge_count"},
      {"window", "internal_toggle_maximize"},
      {"window", "close"},
      {"webview", "internal_toggle_devtools"},
      {"image", "new"},
      {"menu", "new"},
      {"path", "join"},
      {"resources", "close"},
      {"tray", "new"},
      {"event", "emit_all"},
  };
  for (const auto& [component, command] : absent) {
    EXPECT_FALSE(h.call(component, command).has_value()) << component << "|" << command;
  }
}
