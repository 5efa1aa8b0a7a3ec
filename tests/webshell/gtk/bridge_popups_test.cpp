// Every window and every document is its own caller: commands, listeners and events from
// popups of every kind and across navigations, on the real backend. WebKit delivers a related
// view's script messages to its opener's content manager; these tests show that the bridge
// judges each call by the view that really sent it.
#include <string>
#include <vector>

#include "tests/webshell/gtk/fixture.h"
#include "webshell/core/runtime.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {
namespace {

using webshell::Json;

// A command with no component behind it; build_app grants it to the window labelled "main" alone.
constexpr const char* kOnlyMain = "only_main";

// The loopback server answers every path with a page titled "page <path>", and wait_for_title and
// the expected titles rely on that.
class BridgePopupsTest : public ShellTest {
 protected:
  BridgePopupsTest() {
    server().set_handler([](const LoopbackHttpServer::Request& request) {
      LoopbackHttpServer::Response response;
      response.body = "<!doctype html><title>page " + request.path + "</title><p>" + request.path;
      return response;
    });
  }

  // Another origin on the same server: "localhost" instead of "127.0.0.1".
  std::string elsewhere(const std::string& path) const {
    std::string origin = server_->origin();
    origin.replace(origin.find("127.0.0.1"), 9, "localhost");
    return origin + path;
  }

  // The test component's commands, the event and window components' commands, and a bare
  // command for the window "main" alone, all for the service's pages.
  webshell::Application build_app() {
    webshell::ApplicationBuilder builder;
    // Answers kOnlyMain with a fixed object whose member order the tests check, and returns false
    // for any other command, leaving it unhandled here.
    builder.set_command_handler([](webshell::CommandCall& call) {
      if (call.command != kOnlyMain) return false;
      Json answer = Json::object();
      answer["status"] = "downloading";
      answer["version"] = "1.2.3";
      call.reply.ok(answer);
      return true;
    });
    std::vector<std::string> granted = kDefaultGrants;
    for (const char* c : {"plugin:event|emit", "plugin:event|emit_to", "plugin:window|title",
                          "plugin:test|ordered"}) {
      granted.push_back(c);
    }
    webshell::Application app = build(std::move(builder), granted);
    // The grant for plugin:test|echo is copied with all its conditions, narrowed to the window
    // pattern "main", and stored as the only grant for kOnlyMain.
    auto& policy = *webshell::detail::runtime_of(app.handle()).context.access_policy;
    auto grant = policy.allowed.at("plugin:test|echo").front();
    grant.window_patterns = {"main"};
    policy.allowed[kOnlyMain] = {grant};
    return app;
  }

  // The main window, whose window.open requests all become popups "popup-N".
  webshell::WebWindow open_main(const webshell::Application& app, const std::string& address) {
    webshell::WebWindowOptions options;
    options.label = "main";
    options.url = parse_or_die(address);
    options.title = "Main";
    bool loaded = false;
    // The hook sets loaded on kFinished, and spin_until below waits for it, so open_main returns
    // with the page loaded.
    options.page_load_hook = [&loaded](const webshell::WebView&, const webshell::PageLoadEvent& e) {
      if (e.phase == webshell::PageLoadPhase::kFinished) loaded = true;
    };
    auto handle = app.handle();
    // Every copy of the hook shares this counter, so labels count up across requests: popup-0,
    // popup-1 and so on, in the order window.open is called.
    auto counter = std::make_shared<int>(0);
    options.new_window_hook = [handle, counter](const webshell::url::Url&,
                                                webshell::WindowOpenRequest request) {
      webshell::WebWindowOptions popup;
      popup.label = "popup-" + std::to_string((*counter)++);
      popup.url = parse_or_die("about:blank");
      popup.title = "Popup";
      popup.opener = request.opener;
      // Copies each page title to the window title, which plugin:window|title reads back in the
      // tests.
      popup.title_changed_hook = [](const webshell::WebView& view, const std::string& title) {
        (void)webshell::set_window_title(webshell::host_window(view), title);
      };
      auto created = webshell::new_web_window(handle, std::move(popup));
      // A window that cannot be created denies the request.
      if (!created) return webshell::WindowOpenDecision::deny();
      webshell::WindowOpenDecision decision;
      // The created window is handed back to serve the request.
      decision.create = *created;
      return decision;
    };
    auto window = webshell::new_web_window(app.handle(), std::move(options));
    EXPECT_TRUE(window.has_value());
    EXPECT_TRUE(spin_until([&] { return loaded; }, 15s));
    return *window;
  }

  WebKitWebView* view(const webshell::Application& app, const std::string& label) {
    auto window = webshell::find_web_window(app.handle(), label);
    // Null when no window has this label.
    return window ? view_of(*window) : nullptr;
  }

  // The settled outcome of a call in the page: {"ok": value} or {"err": text}, as JSON text
  // made inside the page (so member order is the page's own).
  std::string outcome(WebKitWebView* v, const std::string& call) {
    // The page settles the promise into a JSON string. call_page returns that string JSON-encoded,
    // so it is parsed once and unwrapped with get<std::string>.
    PageAnswer answer =
        call_page(v, "return await window.__WEBSHELL__." + call +
                         ".then(v => JSON.stringify({ok: v}), e => JSON.stringify({err: e}));");
    if (!answer.json) return "no answer: " + answer.error;
    return Json::parse(*answer.json).get<std::string>();
  }

  // Waits until the window exists and its page has this title.
  bool wait_for_title(const webshell::Application& app, const std::string& label,
                      const std::string& title) {
    return spin_until(
        [&] {
          auto window = webshell::find_web_window(app.handle(), label);
          if (!window) return false;
          // The 2s limit per poll keeps one slow answer from using up the whole 15s wait.
          PageAnswer answer = call_page(view_of(*window), "return document.title;", 2s);
          // The answer is JSON, so the expected title is encoded the same way before the
          // comparison.
          return answer.json == Json(title).dump();
        },
        15s);
  }

  // How many events the page's window.got holds.
  std::string got(WebKitWebView* v) {
    // Gives "null" when the page never set window.got.
    PageAnswer answer = call_page(v, "return JSON.stringify(window.got || null);");
    if (!answer.json) return "no answer: " + answer.error;
    return Json::parse(*answer.json).get<std::string>();
  }
};

std::string refused(const std::string& command) {
  // The exact rejection text the bridge sends for a command the access policy refuses.
  return R"({"err":"Command )" + command + R"( not allowed by ACL"})";
}

TEST_F(BridgePopupsTest, ASameOriginPopupIsItsOwnCaller) {
  webshell::Application app = build_app();
  webshell::WebWindow main = open_main(app, service("/main"));
  // A relative address keeps the popup on the service's origin, and as the first request it
  // becomes popup-0.
  call_page(view_of(main), "window.open('/popup'); return 0;");
  ASSERT_TRUE(wait_for_title(app, "popup-0", "page /popup"));
  WebKitWebView* popup = view(app, "popup-0");
  // Component commands act on the popup's own window; the main window's command is refused.
  EXPECT_EQ(outcome(popup, "invoke('plugin:window|title')"), R"({"ok":"page /popup"})");
  EXPECT_EQ(outcome(view_of(main), "invoke('plugin:window|title')"), R"({"ok":"Main"})");
  // The popup has the same origin as main, yet it is refused, because the grant for only_main
  // names the window "main".
  EXPECT_EQ(outcome(popup, "invoke('only_main')"), refused("only_main"));
  EXPECT_EQ(outcome(view_of(main), "invoke('only_main')"),
            R"({"ok":{"status":"downloading","version":"1.2.3"}})");

  // Listeners of both windows hear an event emitted from the popup; each only its own.
  for (WebKitWebView* v : {view_of(main), popup}) {
    PageAnswer listening = call_page(v, R"(
        window.got = [];
        await window.__WEBSHELL__.listen('test://ping', e => window.got.push(e.payload));
        return 0;)");
    // value_or puts the page's error into the failure message.
    ASSERT_EQ(listening.json.value_or(listening.error), "0");
  }
  EXPECT_EQ(outcome(popup, "invoke('plugin:event|emit', {event: 'test://ping', payload: {n: 1}})"),
            R"({"ok":null})");
  ASSERT_TRUE(spin_until([&] { return got(popup) == R"([{"n":1}])"; }, 10s)) << got(popup);
  ASSERT_TRUE(spin_until([&] { return got(view_of(main)) == R"([{"n":1}])"; }, 10s));
  // emit_to reaches the popup alone; a popup's unlisten cannot silence the main page.
  EXPECT_EQ(outcome(view_of(main),
                    "invoke('plugin:event|emit_to', {target: 'popup-0', "
                    "event: 'test://ping', payload: 2})"),
            R"({"ok":null})");
  ASSERT_TRUE(spin_until([&] { return got(popup) == R"([{"n":1},2])"; }, 10s)) << got(popup);
  // Id 1 is the popup's only listener. The main page's single listener carries the same number in
  // its own page, and it must keep hearing events.
  call_page(popup, "await window.__WEBSHELL__.unlisten('test://ping', 1); return 0;");
  ASSERT_TRUE(webshell::emit_to_all(app.handle(), "test://ping", Json(3)).has_value());
  ASSERT_TRUE(spin_until([&] { return got(view_of(main)) == R"([{"n":1},3])"; }, 10s))
      << got(view_of(main));
  // Gives a late delivery to the popup time to arrive before checking that 3 never reached it.
  spin_for(200ms);
  EXPECT_EQ(got(popup), R"([{"n":1},2])");
}

TEST_F(BridgePopupsTest, PopupsOfOtherAddressesGetNothing) {
  struct Case {
    const char* name;
    std::string open;  // script run in the main page
    std::string title;
  };
  // Three ways a popup can leave the service's pages: a blank page filled by its opener, a blob:
  // document, and a same-origin page later sent to the other host.
  const std::vector<Case> cases = {
      {"about:blank written by its opener",
       "const w = window.open('about:blank'); w.document.write('<title>written</title><p>x'); "
       "w.document.close();",
       "written"},
      {"blob:",
       "window.open(URL.createObjectURL(new Blob(['<title>blob</title><p>b'], "
       "{type: 'text/html'})));",
       "blob"},
      {"navigated to another origin",
       "const w = window.open('/first'); setTimeout(() => { w.location = '" + elsewhere("/other") +
           "'; }, 300);",
       "page /other"},
  };
  webshell::Application app = build_app();
  webshell::WebWindow main = open_main(app, service("/main"));
  call_page(view_of(main), R"(
      window.got = [];
      await window.__WEBSHELL__.listen('test://ping', e => window.got.push(e.payload));
      return 0;)");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens exactly one popup, so the labels follow the case order.
    const std::string label = "popup-" + std::to_string(n++);
    call_page(view_of(main), c.open + " return 0;");
    bool titled = wait_for_title(app, label, c.title);
    WebKitWebView* popup = view(app, label);
    // On failure, prints the popup's address, title and markup, or says that no popup was made.
    ASSERT_TRUE(titled)
        << (popup
                ? call_page(
                      popup,
                      "return [location.href, document.title, document.documentElement.outerHTML];")
                      .json.value_or("x")
                : "no popup");
    EXPECT_EQ(outcome(popup, "invoke('plugin:window|title')"), refused("plugin:window|title"));
    EXPECT_EQ(outcome(popup, "invoke('only_main')"), refused("only_main"));
    // listen is judged as the command plugin:event|listen and is refused like the others.
    EXPECT_EQ(outcome(popup, "listen('test://ping', () => {})"), refused("plugin:event|listen"));
    EXPECT_EQ(outcome(popup, "invoke('plugin:event|emit', {event: 'test://ping', payload: 9})"),
              refused("plugin:event|emit"));
  }
  spin_for(200ms);
  // The emits refused above never reached the main page's listener.
  EXPECT_EQ(got(view_of(main)), "[]");
  // No refused call reached a component handler.
  EXPECT_EQ(component_calls_->load(), 0);
}

TEST_F(BridgePopupsTest, AServicePageInAPopupWhileTheMainWindowShowsAnotherSite) {
  webshell::Application app = build_app();
  // The main window starts on the other host, so even its window command is refused.
  webshell::WebWindow main = open_main(app, elsewhere("/main"));
  EXPECT_EQ(outcome(view_of(main), "invoke('plugin:window|title')"),
            refused("plugin:window|title"));
  // The popup opened from there loads a service page and gets the component commands, but not
  // only_main, because its label is not "main".
  call_page(view_of(main), "window.open('" + service("/service-popup") + "'); return 0;");
  ASSERT_TRUE(wait_for_title(app, "popup-0", "page /service-popup"));
  WebKitWebView* popup = view(app, "popup-0");
  EXPECT_EQ(outcome(popup, "invoke('plugin:window|title')"), R"({"ok":"page /service-popup"})");
  EXPECT_EQ(outcome(popup, "invoke('plugin:test|echo', {a: 1})"), R"({"ok":{"a":1}})");
  EXPECT_EQ(outcome(popup, "invoke('only_main')"), refused("only_main"));
}

TEST_F(BridgePopupsTest, ANewDocumentHearsNothingOfTheOneBefore) {
  webshell::Application app = build_app();
  webshell::WebWindow main = open_main(app, service("/first"));
  // The first document's handler 1 listens for "test://first".
  call_page(view_of(main), R"(
      await window.__WEBSHELL__.listen('test://first', () => {}); return 0;)");
  ASSERT_TRUE(webshell::navigate_to(main.webview(), parse_or_die(service("/second"))));
  ASSERT_TRUE(wait_for_title(app, "main", "page /second"));
  // The second document's handler 1 listens for another event.
  PageAnswer listening = call_page(view_of(main), R"(
      window.got = [];
      await window.__WEBSHELL__.listen('test://second', e => window.got.push(e.event));
      return 0;)");
  ASSERT_EQ(listening.json.value_or(listening.error), "0");
  ASSERT_TRUE(webshell::emit_to_all(app.handle(), "test://first", Json(1)).has_value());
  ASSERT_TRUE(webshell::emit_to_all(app.handle(), "test://second", Json(2)).has_value());
  ASSERT_TRUE(spin_until([&] { return got(view_of(main)) == R"(["test://second"])"; }, 10s))
      << got(view_of(main));
  spin_for(200ms);
  EXPECT_EQ(got(view_of(main)), R"(["test://second"])");
}

TEST_F(BridgePopupsTest, AnswersArriveAsTheHandlerWroteThem) {
  webshell::Application app = build_app();
  webshell::WebWindow main = open_main(app, service("/"));
  // Member order, a NUL and characters outside ASCII survive the trip both ways.
  EXPECT_EQ(outcome(view_of(main), "invoke('only_main')"),
            R"({"ok":{"status":"downloading","version":"1.2.3"}})");
  // The handler echoes its arguments, and the key order z, a, m, the NUL and é all come back
  // unchanged.
  EXPECT_EQ(outcome(view_of(main), "invoke('plugin:test|echo', {z: 1, a: 'x\\u0000é', m: [2]})"),
            R"({"ok":{"z":1,"a":"x\u0000é","m":[2]}})");
  // The refusal text carries the command name with its NUL escaped, not cut short.
  EXPECT_EQ(outcome(view_of(main), "invoke('plugin:test|sec\\u0000ret')"),
            R"({"err":"Command plugin:test|sec\u0000ret not allowed by ACL"})");
}

TEST_F(BridgePopupsTest, UnsendableArgumentsSettleAtOnce) {
  webshell::Application app = build_app();
  webshell::WebWindow main = open_main(app, service("/"));
  struct Case {
    const char* args;
    const char* expected;
  };
  // Functions, symbols and bigints are refused by type, and 100000 levels and a cycle both count
  // as nested too deeply. The sixth case builds only 100 levels and sends {ok: true}, which
  // passes. An array is refused as not an object.
  const Case cases[] = {
      {"{f: () => 1}", R"({"err":"command arguments cannot hold a function"})"},
      {"{s: Symbol('x')}", R"({"err":"command arguments cannot hold a symbol"})"},
      {"{b: 1n}", R"({"err":"command arguments cannot hold a bigint"})"},
      {"(() => { let a = {}; for (let i = 0; i < 100000; i++) a = {a}; return a; })()",
       R"({"err":"command arguments are nested too deeply"})"},
      {"(() => { const a = {}; a.self = a; return a; })()",
       R"({"err":"command arguments are nested too deeply"})"},
      {"(() => { let a = {}; for (let i = 0; i < 100; i++) a = {a}; return {ok: true}; })()",
       R"({"ok":{"ok":true}})"},
      {"[1]", R"({"err":"command arguments must be an object"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(view_of(main), std::string("invoke('plugin:test|echo', ") + c.args + ")"),
              c.expected)
        << c.args;
  }
  // Only one call reached a component: the sixth case. The others settled without reaching one.
  EXPECT_EQ(component_calls_->load(), 1);
}

}  // namespace
}  // namespace corvale::testing
