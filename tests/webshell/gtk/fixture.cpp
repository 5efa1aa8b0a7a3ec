/*
 * Provides the helpers shared by the GTK shell tests. Each ShellTest gets a temporary home and a
 * loopback service. build assembles an application on the WebKitGTK backend with the counting test
 * component and a policy that grants the listed commands to that service's origin. open_window
 * opens a labelled window and spins the loop until its page has finished loading, and call_page
 * runs script in a view and spins until WebKit's asynchronous reply arrives. RunDeadline schedules
 * a timeout on the default main context that ends a hung run, and it removes that timeout when it
 * is destroyed.
 */
#include "tests/webshell/gtk/fixture.h"

#include <thread>

#include "tests/support/load_allowance.h"
#include "webshell/acl/policy.h"
#include "webshell/gtk/make_backend.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {

// These are the default grants for build. "plugin:test|secret" is left out, so the ACL refuses it.
// "plugin:test|missing" is granted, so it reaches the component, which does not handle it.
const std::vector<std::string> ShellTest::kDefaultGrants = {
    "plugin:test|echo",    "plugin:test|fail",    "plugin:test|later",
    "plugin:test|missing", "plugin:event|listen", "plugin:event|unlisten"};

webshell::url::Url parse_or_die(const std::string& text) {
  auto parsed = webshell::url::parse(text);
  if (!parsed) {
    ADD_FAILURE() << "does not parse: " << text;
    // Returns a default Url after recording the failure, so the test goes on and fails on its own
    // assertions instead of stopping here.
    return {};
  }
  return *parsed;
}

PageAnswer call_page(WebKitWebView* view, const std::string& body,
                     std::chrono::milliseconds timeout) {
  struct Call {
    bool done = false;
    PageAnswer answer;
  };
  // The call state lives on the heap, and WebKit is given a heap-held shared_ptr to it as user
  // data. A reply that arrives after a timeout therefore writes to live memory, not to a dead
  // stack frame.
  auto call = std::make_shared<Call>();
  auto* holder = new std::shared_ptr<Call>(call);
  // A length of -1 means the body is read up to its terminating NUL. The null arguments pass no
  // extra arguments, no world name and no cancellable.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback takes ownership of the holder, so it is deleted exactly once, whenever the
        // reply comes.
        std::unique_ptr<std::shared_ptr<Call>> owned(static_cast<std::shared_ptr<Call>*>(data));
        Call& c = **owned;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          c.answer.error = error != nullptr ? error->message : "no value";
          if (error != nullptr) g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          // jsc_value_to_json gives null for a value with no JSON form. That case is recorded as
          // the text undefined.
          c.answer.json = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        c.done = true;
      },
      holder);
  if (!spin_until([&] { return call->done; }, timeout)) {
    // After a timeout the pending callback still holds its own reference to the call state, so
    // returning here leaves nothing dangling.
    return PageAnswer{std::nullopt, "timed out"};
  }
  return call->answer;
}

webshell::Component test_component(std::shared_ptr<std::atomic<int>> calls) {
  webshell::Component component;
  component.name = "test";
  component.invoke = [calls](webshell::CommandCall& call) {
    // The count goes up for every command the component sees, including those it then reports as
    // not handled.
    ++*calls;
    if (call.command == "echo") {
      call.reply.ok(call.args);
      return true;
    }
    if (call.command == "fail") {
      call.reply.error("boom");
      return true;
    }
    if (call.command == "later") {
      // The reply is copied into a detached thread, which answers about 50 ms later. By then
      // invoke has returned, so the bridge must accept a reply that comes from another thread.
      std::thread([reply = call.reply, args = call.args] {
        std::this_thread::sleep_for(50ms);
        reply.ok(args);
      }).detach();
      return true;
    }
    // Returning false means not handled. BridgeTest expects that to surface as "Command … not
    // found".
    return false;
  };
  return component;
}

std::shared_ptr<webshell::acl::CommandAccessPolicy> grant_policy(
    const std::vector<std::string>& commands, const std::string& origin) {
  auto policy = std::make_shared<webshell::acl::CommandAccessPolicy>();
  auto remote = webshell::acl::remote_origin(origin);
  EXPECT_TRUE(remote.has_value()) << origin;
  // An origin that does not parse yields an empty policy, after the failure has been recorded.
  if (!remote) return policy;
  for (const std::string& command : commands) {
    webshell::acl::CommandGrant grant;
    grant.origin = *remote;
    grant.window_patterns = {"*"};
    policy->allowed[command].push_back(grant);
  }
  policy->app_manifest_present = true;
  return policy;
}

ShellTest::ShellTest() {
  home_.apply();
  server_ = LoopbackHttpServer::serving_html("<!doctype html><title>service</title><p>service</p>");
}

ShellTest::~ShellTest() = default;

webshell::AppContext ShellTest::make_context(const std::vector<std::string>& granted) const {
  static constexpr std::uint8_t kIcon[2 * 2 * 4] = {255, 0, 0,   255, 0,   255, 0,   255,
                                                    0,   0, 255, 255, 255, 255, 255, 0};
  webshell::AppContext context;
  context.default_window_icon = webshell::DefaultWindowIcon{kIcon, 2, 2};
  context.config.bundle_id = "com.corvale.test";
  context.package_identity.display_name = "Corvale Test";
  context.package_identity.version = webshell::semver::Version{1, 2, 3, "", ""};
  // Only the service's origin is granted. Other origins need grants appended to the policy later,
  // as the cross-origin bridge test does.
  context.access_policy = grant_policy(granted, server_->origin());
  return context;
}

webshell::Application ShellTest::build(webshell::ApplicationBuilder builder,
                                       std::vector<std::string> granted) {
  builder.add_component(test_component(component_calls_));
  auto app = webshell::build_application(std::move(builder), make_context(granted),
                                         webshell::gtk::make_backend());
  if (!app) {
    ADD_FAILURE() << "build_application: " << app.error().text;
    // The test aborts here because every caller needs a working Application to go on.
    std::abort();
  }
  return std::move(*app);
}

webshell::WebWindow ShellTest::open_window(const webshell::Application& app,
                                           const std::string& label, const std::string& address) {
  auto finished = std::make_shared<bool>(false);
  webshell::WebWindowOptions options;
  options.label = label;
  options.url = parse_or_die(address);
  options.title = "Test";
  options.inner_size = webshell::LogicalSize{800, 600};
  options.page_load_hook = [finished](const webshell::WebView&, const webshell::PageLoadEvent& e) {
    if (e.phase == webshell::PageLoadPhase::kFinished) *finished = true;
  };
  auto window = webshell::new_web_window(app.handle(), std::move(options));
  EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().text);
  EXPECT_TRUE(spin_until([&] { return *finished; }, 15s)) << "page did not load: " << address;
  // If the window could not be created, a default WebWindow is returned; the expectations above
  // have already recorded the failure.
  return window ? *window : webshell::WebWindow();
}

WebKitWebView* ShellTest::view_of(const webshell::WebWindow& window) const {
  return webshell::gtk::native_web_view(window.webview());
}

RunDeadline::~RunDeadline() {
  // The source may already be gone after it fired and returned G_SOURCE_REMOVE. It is removed only
  // if the default context still finds its id.
  if (source_ != 0 && g_main_context_find_source_by_id(nullptr, source_) != nullptr) {
    g_source_remove(source_);
  }
}

void RunDeadline::start(const webshell::ApplicationHandle& app, std::chrono::milliseconds bound) {
  // The handle copy is heap-allocated for the timeout. The destroy notify deletes it whether the
  // source fires or is removed.
  source_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, with_load_allowance(bound).count(),
      [](gpointer data) -> gboolean {
        ADD_FAILURE() << "the run did not end in time";
        webshell::request_exit(*static_cast<webshell::ApplicationHandle*>(data), 99);
        return G_SOURCE_REMOVE;
      },
      new webshell::ApplicationHandle(app),
      [](gpointer data) { delete static_cast<webshell::ApplicationHandle*>(data); });
}

}  // namespace corvale::testing
