// The window on a loopback page and the command bridge, end to end on the real web view.
#include <future>
#include <mutex>
#include <thread>

#include "tests/webshell/gtk/fixture.h"
#include "webshell/core/runtime.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {
namespace {

using webshell::Json;

// Adds nothing to ShellTest. Each test therefore gets a fresh temporary home, loopback service and
// call counter from the fixture's constructor.
class BridgeTest : public ShellTest {};

TEST_F(BridgeTest, WindowOpensOnTheServicePage) {
  webshell::Application app = build();
  // Filled by the page-load hook while spin_until spins the loop on this thread.
  std::vector<webshell::PageLoadPhase> phases;
  webshell::WebWindowOptions options;
  options.label = "main";
  options.url = parse_or_die(service("/start?x=1"));
  options.title = "Corvale";
  options.page_load_hook = [&](const webshell::WebView& view, const webshell::PageLoadEvent& e) {
    EXPECT_EQ(view.label(), "main");
    EXPECT_EQ(e.url.href(), service("/start?x=1"));
    phases.push_back(e.phase);
  };
  auto window = webshell::new_web_window(app.handle(), std::move(options));
  ASSERT_TRUE(window.has_value()) << window.error().text;
  // One load gives exactly two hook calls. The request count below then shows that the page was
  // fetched only once.
  ASSERT_TRUE(spin_until([&] { return phases.size() == 2; }, 15s));
  EXPECT_EQ(phases[0], webshell::PageLoadPhase::kStarted);
  EXPECT_EQ(phases[1], webshell::PageLoadPhase::kFinished);
  EXPECT_EQ(server().request_count("/start"), 1u);

  auto address = webshell::current_url(window->webview());
  ASSERT_TRUE(address.has_value()) << address.error().text;
  EXPECT_EQ(address->href(), service("/start?x=1"));
  EXPECT_EQ(*webshell::window_title(window->native()), "Corvale");
  EXPECT_TRUE(*webshell::is_visible(window->native()));
  EXPECT_EQ(webshell::list_web_windows(app.handle()).count("main"), 1u);
  // A second window with a label that is already in use is refused.
  EXPECT_FALSE(webshell::new_web_window(app.handle(), webshell::WebWindowOptions{.label = "main"}));
  // An unknown label gives an error rather than an empty address.
  EXPECT_FALSE(webshell::current_url(webshell::WebView(app.handle(), "nope")).has_value());
}

TEST_F(BridgeTest, EveryInvokeSettles) {
  webshell::Application app = build();
  webshell::WebWindow window = open_window(app, "main", service("/"));
  struct Case {
    const char* call;
    const char* expected;
  };
  // echo, later, fail and missing are granted and reach the component; missing is answered as not
  // found because the component returns false. secret, desktop_update_status and the call with a
  // numeric argument stop before the component, so four handler calls are counted in all.
  const Case cases[] = {
      {"invoke('plugin:test|echo', {a: 1, s: 'x'})", R"({"ok":{"a":1,"s":"x"}})"},
      {"invoke('plugin:test|later', {n: 2})", R"({"ok":{"n":2}})"},
      {"invoke('plugin:test|fail', {})", R"({"err":"boom"})"},
      {"invoke('plugin:test|missing')", R"({"err":"Command plugin:test|missing not found"})"},
      {"invoke('plugin:test|secret', {})",
       R"({"err":"Command plugin:test|secret not allowed by ACL"})"},
      {"invoke('desktop_update_status')",
       R"({"err":"Command desktop_update_status not allowed by ACL"})"},
      {"invoke('plugin:test|echo', 5)", R"({"err":"command arguments must be an object"})"},
  };
  for (const Case& c : cases) {
    // call_page runs the body as an async function. The await turns the settled promise into the
    // function's value, mapping success to {ok} and rejection to {err}, so both outcomes compare
    // as JSON text.
    std::string body = std::string("return await window.__WEBSHELL__.") + c.call +
                       ".then(v => ({ok: v}), e => ({err: e}));";
    PageAnswer answer = call_page(view_of(window), body);
    // No JSON means the page threw or call_page timed out. The call text says which case it was.
    ASSERT_TRUE(answer.json.has_value()) << c.call << ": " << answer.error;
    EXPECT_EQ(*answer.json, c.expected) << c.call;
  }
  // Refused calls never reach a handler.
  EXPECT_EQ(component_calls_->load(), 4);
}

TEST_F(BridgeTest, PagesReachTheHostOnlyThroughTheBridge) {
  webshell::Application app = build();
  webshell::WebWindow window = open_window(app, "main", service("/"));
  // No script message handler a page could post to, in any world the page can reach.
  PageAnswer handlers = call_page(view_of(window), R"(
      const h = window.webkit && window.webkit.messageHandlers;
      return [typeof (h && h.webshell), Object.keys(window).filter(k => /webshell/i.test(k))];)");
  // value_or(error) shows a failed page call's error text in the mismatch message.
  EXPECT_EQ(handlers.json.value_or(handlers.error), R"(["undefined",[]])");
  // The page cannot replace the bridge object.
  PageAnswer replaced = call_page(
      view_of(window),
      "try { window.__WEBSHELL__ = 1; } catch (e) {} return typeof window.__WEBSHELL__.invoke;");
  // The assignment may throw, so it is wrapped in try. Either way the original invoke function
  // must still be reachable.
  EXPECT_EQ(replaced.json.value_or(""), "\"function\"");
  // Neither probe ran a command, so the component was never called.
  EXPECT_EQ(component_calls_->load(), 0);
}

TEST_F(BridgeTest, CrossOriginFrameGetsNoCommandThrough) {
  // The frame's origin is granted too: only the key and the top-frame-only script stop it.
  auto frame_server = LoopbackHttpServer::serving_html("");
  // Guards reports between the server's request handler and the test's read below.
  std::mutex mutex;
  std::vector<std::string> reports;
  frame_server->set_handler([&](const LoopbackHttpServer::Request& request) {
    LoopbackHttpServer::Response response;
    if (request.path == "/report") {
      std::lock_guard lock(mutex);
      reports.push_back(request.query);
      return response;
    }
    // The frame page records four probes: whether the bridge object exists in the frame, a direct
    // post to the message handler without a key, one with a guessed key, and a call through the
    // parent's bridge. It sends all four results in one /report request; only a probe that
    // succeeded is prefixed "ok:".
    response.body = R"(<!doctype html><script>
      async function attempt(f) { try { return 'ok:' + JSON.stringify(await f()); }
                                  catch (e) { return 'refused:' + String(e && e.message || e); } }
      (async () => {
        const r = [];
        r.push('bridge=' + typeof window.__WEBSHELL__);
        r.push('direct=' + await attempt(() => window.webkit.messageHandlers.webshell.postMessage(
            {cmd: 'plugin:test|echo', id: 1, args: {}})));
        r.push('guess=' + await attempt(() => window.webkit.messageHandlers.webshell.postMessage(
            {key: '0'.repeat(64), cmd: 'plugin:test|echo', id: 2, args: {}})));
        r.push('parent=' + await attempt(() => window.parent.__WEBSHELL__.invoke('plugin:test|echo', {})));
        fetch('/report?' + encodeURIComponent(r.join('|')));
      })();
    </script>)";
    return response;
  });
  server().set_handler([&](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Response response;
    // The service's page only embeds the frame from the second loopback origin.
    response.body = "<!doctype html><iframe src='" + frame_server->origin() + "/frame'></iframe>";
    return response;
  });
  std::vector<std::string> granted = kDefaultGrants;
  webshell::Application app = build({}, granted);
  // Grant the frame's origin as well.
  auto frame_policy = grant_policy(granted, frame_server->origin());
  // Takes the running application's policy by reference, so the appended grants apply to later
  // calls without a rebuild.
  auto& policy = *webshell::detail::runtime_of(app.handle()).context.access_policy;
  for (auto& [name, grants] : frame_policy->allowed) {
    for (auto& grant : grants) policy.allowed[name].push_back(grant);
  }
  webshell::WebWindow window = open_window(app, "main", service("/"));
  // The frame's calls need the main loop to answer them: spin it while waiting.
  ASSERT_TRUE(spin_until([&] { return frame_server->request_count("/report") == 1; }, 10s));
  std::lock_guard lock(mutex);
  ASSERT_EQ(reports.size(), 1u);
  // The report arrives percent-encoded by encodeURIComponent. Unescaping it restores the
  // '|'-separated probe results.
  std::string report = g_uri_unescape_string(reports[0].c_str(), nullptr);
  EXPECT_NE(report.find("bridge=undefined"), std::string::npos) << report;
  EXPECT_NE(report.find("direct=refused:"), std::string::npos) << report;
  EXPECT_NE(report.find("guess=refused:"), std::string::npos) << report;
  EXPECT_NE(report.find("parent=refused:"), std::string::npos) << report;
  // No probe may have succeeded in any form.
  EXPECT_EQ(report.find("ok:"), std::string::npos) << report;
  EXPECT_EQ(component_calls_->load(), 0);
}

TEST_F(BridgeTest, CurrentUrlFromAWorkerWhileTheLoopRuns) {
  webshell::Application app = build();
  webshell::WebWindow window = open_window(app, "main", service("/here"));
  std::atomic<bool> done{false};
  // Both results start as failures, so a worker that never ran still leaves them failing.
  webshell::Result<webshell::url::Url> seen = webshell::fail("not run");
  webshell::Result<webshell::url::Url> missing = webshell::fail("not run");
  std::thread worker([&] {
    seen = webshell::current_url(window.webview());
    missing = webshell::current_url(webshell::WebView(app.handle(), "absent"));
    done = true;
  });
  // The loop is spun on the main thread while the worker asks, so any part of current_url that
  // needs the main thread can be answered.
  EXPECT_TRUE(spin_until([&] { return done.load(); }, 10s));
  // Joined even if the wait timed out, so the thread does not outlive the locals it captured.
  worker.join();
  ASSERT_TRUE(seen.has_value()) << seen.error().text;
  EXPECT_EQ(seen->href(), service("/here"));
  EXPECT_FALSE(missing.has_value());
}

TEST_F(BridgeTest, EmitFromAWorkerReturnsAtOnceAndReachesTheListeningPage) {
  webshell::Application app = build();
  webshell::WebWindow window = open_window(app, "main", service("/"));
  // listen resolves to an unlisten function. It is stored on window so a later page call can stop
  // listening.
  PageAnswer listening = call_page(view_of(window), R"(
      window.got = [];
      const stop = await window.__WEBSHELL__.listen('test://ping', e => window.got.push(e));
      window.stopListening = stop;
      return typeof stop;)");
  ASSERT_EQ(listening.json.value_or(listening.error), "\"function\"");

  // Tricky text travels as data, never as code.
  Json payload = {{"text", "</script>\"'`${x}\\\u2028<img src=x onerror=alert(1)>"}, {"n", 7}};
  std::promise<bool> returned;
  std::mutex held;  // stands for a lock the caller holds while it emits (the updater does)
  std::thread worker([&] {
    std::lock_guard lock(held);
    // Only has_value() of the emit result crosses threads, through the promise, so the main thread
    // can wait on it with a bound.
    returned.set_value(webshell::emit_to_all(app.handle(), "test://ping", payload).has_value());
  });
  // The main loop is not iterated while the worker emits: emit must not wait for it.
  auto status = returned.get_future();
  ASSERT_EQ(status.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(status.get());
  worker.join();

  ASSERT_TRUE(spin_until(
      [&] { return call_page(view_of(window), "return window.got.length;").json == "1"; }, 10s));
  PageAnswer got = call_page(view_of(window), "return window.got[0];");
  ASSERT_TRUE(got.json.has_value());
  Json event = Json::parse(*got.json);
  EXPECT_EQ(event["event"], "test://ping");
  // (call_page's own transport does not keep member order; the order test is elsewhere)
  EXPECT_EQ(nlohmann::json::parse(event["payload"].dump()), nlohmann::json::parse(payload.dump()));

  // After unlisten nothing more arrives.
  call_page(view_of(window), "await window.stopListening(); return 0;");
  ASSERT_TRUE(webshell::emit_to_all(app.handle(), "test://ping", payload).has_value());
  // The fixed wait gives a listener that was wrongly kept time to receive the second event before
  // the count is checked.
  spin_for(300ms);
  EXPECT_EQ(call_page(view_of(window), "return window.got.length;").json, "1");
  // An event name containing a space and '!' is refused by emit itself.
  EXPECT_FALSE(webshell::emit_to_all(app.handle(), "bad name!", payload).has_value());
}

}  // namespace
}  // namespace corvale::testing
