// The bridge's decision and routing, on a runtime built directly (no backend).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/webshell/acl/fixture.h"
#include "webshell/bridge/dispatch.h"
#include "webshell/core/runtime.h"

namespace {

using webshell::CommandCall;
using webshell::Json;
using webshell::Result;
using webshell::bridge::dispatch_command;
using webshell::bridge::IncomingCommand;

// kService is a remote page the policy counts as the service and kOffline a local page; the cases
// show the difference, since "desktop_update_status" passes from kService in "main" but is refused
// from kOffline.
constexpr const char* kService = "https://corvale.cloud/home";
constexpr const char* kOffline = "app://localhost/offline.html";

// Every settlement a reply received.
struct Replies {
  // Settlements in arrival order; tests count them, so an extra ok or error on a reply that is
  // already settled would show up here as a second entry.
  std::vector<Result<Json>> got;
  webshell::CommandReply reply() {
    // The callback appends through this pointer, so each result lands in the Replies object that
    // made the reply.
    return webshell::CommandReply([this](Result<Json> r) { got.push_back(std::move(r)); });
  }
  // Yields the error text only when exactly one settlement arrived and it was an error; any other
  // outcome gives a marker text that no expected message equals, so the comparison fails.
  std::string only_error() const {
    if (got.size() != 1 || got[0].has_value()) return "<not one error>";
    return got[0].error().text;
  }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_shared<webshell::Runtime>();
    // weak_self points the runtime at itself; the test below checks that call.app resolves back to
    // this very runtime.
    runtime_->weak_self = runtime_;
    // A new policy per test, so tests that edit global_scopes or app_manifest_present do not leak
    // into others.
    runtime_->context.access_policy = acl_test::fresh_policy();
    // Records every call, declined or not, and answers only "desktop_update_status"; declining
    // "desktop_update_retry" is what gives "not found" with one recorded call.
    runtime_->command_handler = [this](CommandCall& call) {
      calls_.push_back(call);
      if (call.name != "desktop_update_status") return false;
      call.reply.ok(Json{{"status", "idle"}});
      return true;
    };
    webshell::Component event;
    event.name = "event";
    // Accepts only "listen" and replies 7; "emit" is recorded and declined, so it ends as "not
    // found" with one call.
    event.invoke = [this](CommandCall& call) {
      calls_.push_back(call);
      if (call.command != "listen") return false;
      call.reply.ok(7);
      return true;
    };
    runtime_->components.push_back(std::move(event));
    webshell::Component notification;
    // With no invoke set, "plugin:notification|notify" ends as "not found" with zero recorded
    // calls, though the policy admits it.
    notification.name = "notification";  // registered without a command handler
    runtime_->components.push_back(std::move(notification));
  }

  // Window and web view get the same label. A null page leaves page_url unset, which the policy
  // refuses even in "main"; a non-null page must parse, since the result is dereferenced.
  Replies send(std::string name, const char* page, std::string window = "main",
               Json args = Json::object()) {
    IncomingCommand in;
    in.name = std::move(name);
    in.args = std::move(args);
    in.window_label = window;
    in.webview_label = window;
    if (page) in.page_url = *webshell::url::parse(page);
    Replies r;
    // The caller inspects the Replies right after this returns, so handlers that reply inline must
    // have settled by then.
    dispatch_command(*runtime_, std::move(in), r.reply());
    return r;
  }

  std::shared_ptr<webshell::Runtime> runtime_;
  // Every CommandCall seen by the bare-name handler or by a component's invoke; its size is what
  // handler_calls is compared with.
  std::vector<CommandCall> calls_;
};

struct Case {
  const char* name;
  const char* page;
  const char* window;
  const char* error;  // nullptr: success
  // Calls recorded by either handler; 0 means the call was refused, or no handler could take it,
  // before any handler ran.
  std::size_t handler_calls;
};

// Lets gtest print each parameter as name, page and window instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << " from " << (c.page ? c.page : "no address") << " in " << c.window;
}

class DispatchCases : public Dispatch, public ::testing::WithParamInterface<Case> {};

// Example: "plugin:event|emit" from kService in "main" is admitted, the event component records it
// and declines, and the single settlement is "Command plugin:event|emit not found" with one call.
TEST_P(DispatchCases, RepliesOnceWithTheFixedTexts) {
  const Case& c = GetParam();
  Replies r = send(c.name, c.page, c.window);
  // Exactly one settlement for every outcome: success, refusal or "not found".
  ASSERT_EQ(r.got.size(), 1u);
  if (c.error == nullptr) {
    EXPECT_TRUE(r.got[0].has_value()) << r.got[0].error().text;
  } else {
    EXPECT_EQ(r.only_error(), c.error);
  }
  EXPECT_EQ(calls_.size(), c.handler_calls);
}

// Refused cases record no call. "plugin:window|title" is admitted, but no "window" component is
// registered, which gives its own text, "plugin window not found". "plugin:window|close" is not
// admitted at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchCases,
    ::testing::Values(
        Case{"desktop_update_status", kService, "main", nullptr, 1},
        Case{"desktop_update_status", kService, "popup-1",
             "Command desktop_update_status not allowed by ACL", 0},
        Case{"desktop_update_status", kOffline, "main",
             "Command desktop_update_status not allowed by ACL", 0},
        Case{"desktop_update_status", nullptr, "main",
             "Command desktop_update_status not allowed by ACL", 0},
        // Admitted, but the handler does not know it.
        Case{"desktop_update_retry", kService, "main", "Command desktop_update_retry not found", 1},
        Case{"plugin:event|listen", kOffline, "main", nullptr, 1},
        Case{"plugin:event|listen", kService, "popup-3", nullptr, 1},
        Case{"plugin:event|emit", kService, "main", "Command plugin:event|emit not found", 1},
        Case{"plugin:event|listen", "http://corvale.cloud/", "main",
             "Command plugin:event|listen not allowed by ACL", 0},
        Case{"plugin:event|listen", kService, "Main",
             "Command plugin:event|listen not allowed by ACL", 0},
        // The component is registered without commands, or not registered at all.
        Case{"plugin:notification|notify", kService, "main",
             "Command plugin:notification|notify not found", 0},
        Case{"plugin:window|title", kService, "main", "plugin window not found", 0},
        Case{"plugin:window|close", kService, "main",
             "Command plugin:window|close not allowed by ACL", 0},
        Case{"plugin:nothing|here", kService, "main",
             "Command plugin:nothing|here not allowed by ACL", 0}));

TEST_F(Dispatch, TheCallCarriesWhatTheHandlerNeeds) {
  // A component command from the service page in a popup.
  Replies r = send("plugin:event|listen", kService, "popup-2", Json{{"event", "desktop://x"}});
  ASSERT_EQ(calls_.size(), 1u);
  const CommandCall& call = calls_[0];
  EXPECT_EQ(call.name, "plugin:event|listen");
  EXPECT_EQ(call.component, "event");
  EXPECT_EQ(call.command, "listen");
  EXPECT_EQ(call.args, (Json{{"event", "desktop://x"}}));
  EXPECT_EQ(call.webview.label(), "popup-2");
  EXPECT_TRUE(call.webview.app().valid());
  EXPECT_TRUE(call.app.valid());
  EXPECT_EQ(&webshell::detail::runtime_of(call.app), runtime_.get());
  EXPECT_EQ(call.origin.kind, webshell::acl::PageOrigin::Kind::kRemote);
  EXPECT_EQ(call.origin.url->href(), kService);
  // Two grants admit this caller; the random policy model gives the same count for component
  // commands from the service page.
  EXPECT_EQ(call.grants.size(), 2u);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(*r.got[0], Json(7));

  calls_.clear();
  // A bare name has no component part: component is empty and command is the whole name.
  send("desktop_update_status", kService);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].component, "");
  EXPECT_EQ(calls_[0].command, "desktop_update_status");
}

// A scope entry as the text of its "url".
Result<std::string> url_of(const Json& value) {
  // Fails for anything but an object with "url"; a "url" that is not a string makes get throw
  // rather than fail.
  if (!value.is_object() || !value.contains("url")) return webshell::fail("no url");
  return value["url"].get<std::string>();
}

// The handler answers with the scope it sees, or the scope's error.
template <class Entry>
webshell::CommandHandler scope_reporter(Result<Entry> (*decode)(const Json&)) {
  // Always returns true, so dispatch adds nothing of its own; a scope that fails to resolve
  // becomes the reply's error text.
  return [decode](CommandCall& call) {
    auto scope = call.scope(decode);
    if (!scope) {
      call.reply.error(scope.error().text);
    } else {
      call.reply.ok(Json{{"allow", scope->allow}, {"deny", scope->deny}});
    }
    return true;
  };
}

// The program's own commands decode to a kind of their own: the global scopes share one cache
// table, keyed by the kind of entry.
Result<Json> own_entry(const Json& value) {
  return value;
}

TEST_F(Dispatch, AComponentResolvesItsScopeFromTheCall) {
  auto& policy = *runtime_->context.access_policy;
  policy.global_scopes["opener"] = {{Json{{"url", "https://global/*"}}},
                                    {Json{{"url", "https://denied/*"}}}};
  // Global scope read for the bare-name commands; the allow below shows it comes back undecoded
  // through own_entry.
  policy.global_scopes["__app-acl__"] = {{Json{{"url", "own"}}}, {}};
  webshell::Component opener;
  opener.name = "opener";
  opener.invoke = scope_reporter(url_of);
  runtime_->components.push_back(std::move(opener));
  runtime_->command_handler = scope_reporter(own_entry);

  // The grants' scopes first, then the component's global scope.
  const Json four = Json::parse(R"(["https://*", "http://*", "mailto:*", "tel:*"])");
  // From the service page in a popup, two grants each carry the same four entries, so they appear
  // twice; from the local page in "main" one grant admits the call, so they appear once.
  Json twice = four;
  twice.insert(twice.end(), four.begin(), four.end());
  struct ScopeCase {
    const char* page;
    const char* window;
    Json allow;
  };
  for (auto& c : {ScopeCase{kService, "popup-4", twice}, ScopeCase{kOffline, "main", four}}) {
    Replies r = send("plugin:opener|open_url", c.page, c.window);
    ASSERT_EQ(r.got.size(), 1u) << c.page;
    ASSERT_TRUE(r.got[0].has_value()) << c.page << ": " << r.got[0].error().text;
    Json allow = c.allow;
    // The global allow entry comes after all grant entries; deny here comes only from the global
    // scope.
    allow.push_back("https://global/*");
    EXPECT_EQ((*r.got[0])["allow"], allow) << c.page;
    EXPECT_EQ((*r.got[0])["deny"], Json::parse(R"(["https://denied/*"])")) << c.page;
  }

  // The program's own commands have no scoped grant; their global scope is "__app-acl__".
  Replies own = send("desktop_update_status", kService);
  ASSERT_TRUE(own.got.at(0).has_value()) << own.got[0].error().text;
  // own_entry returns the entry unchanged, so the whole object appears, not its "url" text.
  EXPECT_EQ((*own.got[0])["allow"], Json::parse(R"([{"url": "own"}])"));
  EXPECT_EQ((*own.got[0])["deny"], Json::array());
}

TEST_F(Dispatch, AGlobalScopeThatDoesNotDecodeFailsTheCommand) {
  // A string is not an object, so url_of fails with "no url", and the reply's error text is that
  // failure prefixed with "error deserializing scope: ".
  runtime_->context.access_policy->global_scopes["opener"] = {{Json("not an entry")}, {}};
  webshell::Component opener;
  opener.name = "opener";
  opener.invoke = scope_reporter(url_of);
  runtime_->components.push_back(std::move(opener));
  EXPECT_EQ(send("plugin:opener|open_url", kService).only_error(),
            "error deserializing scope: no url");
}

TEST(CommandCallScope, WithoutAPolicyTheScopeIsEmpty) {
  // A call made without a runtime has no policy in which to look up scope 1, so the result is
  // empty allow and deny lists rather than an error.
  CommandCall call;
  call.component = "opener";
  webshell::acl::CommandGrant scoped;
  scoped.scope_id = 1;
  call.grants = {scoped};
  auto scope = call.scope(url_of);
  ASSERT_TRUE(scope.has_value());
  EXPECT_TRUE(scope->allow.empty());
  EXPECT_TRUE(scope->deny.empty());
}

TEST_F(Dispatch, AHandlerThatAcceptsOwnsTheReply) {
  std::optional<webshell::CommandReply> kept;
  // Accepting without replying leaves the settlement to whoever holds the copied reply.
  runtime_->command_handler = [&](CommandCall& call) {
    kept = call.reply;
    return true;
  };
  Replies r = send("desktop_update_status", kService);
  // Nothing is settled while the handler's copy is still open.
  EXPECT_TRUE(r.got.empty());
  ASSERT_TRUE(kept.has_value());
  kept->ok(Json{{"status", "ready"}, {"version", "0.5.2"}});
  // The first settlement wins; this later error is not delivered.
  kept->error("late");
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ((*r.got[0])["status"], "ready");
}

TEST_F(Dispatch, AHandlerThatRepliesAndDeclinesSettlesOnce) {
  // Replying and then declining: dispatch must not add a "not found" error on top of the ok.
  runtime_->command_handler = [](CommandCall& call) {
    call.reply.ok(1);
    return false;
  };
  Replies r = send("desktop_update_status", kService);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_TRUE(r.got[0].has_value());
}

TEST_F(Dispatch, AThrowingHandlerIsAnsweredNotPropagated) {
  // A std::exception is answered with its what() text.
  runtime_->command_handler = [](CommandCall&) -> bool { throw std::runtime_error("boom"); };
  Replies r = send("desktop_update_status", kService);
  EXPECT_EQ(r.only_error(), "boom");
  // Anything else thrown gets the generic "Command <name> failed" text.
  runtime_->command_handler = [](CommandCall&) -> bool { throw 42; };
  r = send("desktop_update_status", kService);
  EXPECT_EQ(r.only_error(), "Command desktop_update_status failed");
}

TEST_F(Dispatch, NoHandlerAndNoPolicy) {
  // With no bare-name handler, an admitted bare name ends as "not found".
  runtime_->command_handler = nullptr;
  EXPECT_EQ(send("desktop_update_status", kService).only_error(),
            "Command desktop_update_status not found");
  // With no policy every command is refused, even a component command from a local page that would
  // otherwise pass.
  runtime_->context.access_policy.reset();
  EXPECT_EQ(send("plugin:event|listen", kOffline).only_error(),
            "Command plugin:event|listen not allowed by ACL");
}

TEST_F(Dispatch, WithoutTheAppManifestLocalPagesSkipTheCheckForBareNamesOnly) {
  // Without the app manifest, a bare name from a local page runs with no grants, while remote
  // callers and plugin names are still checked.
  runtime_->context.access_policy->app_manifest_present = false;
  Replies own = send("desktop_update_status", kOffline);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].grants.empty());
  EXPECT_TRUE(own.got.at(0).has_value());
  EXPECT_EQ(send("desktop_update_status", kService, "popup-1").only_error(),
            "Command desktop_update_status not allowed by ACL");
  EXPECT_EQ(send("plugin:window|close", kOffline).only_error(),
            "Command plugin:window|close not allowed by ACL");
}

// Each malformed name, including ones with embedded NUL bytes and a 1 MiB name, is refused with
// its own text copied into the message, and no handler ever runs.
TEST_F(Dispatch, HostileNamesAndArgumentsAreRefusedWithoutDispatch) {
  std::string huge(1 << 20, 'a');
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::vector<std::string> names = {
      "",
      "plugin:",
      "plugin:|",
      "plugin:event",
      "plugin:event|",
      "plugin:event||listen",
      std::string("plugin:event|listen\0", 20),
      std::string("desktop_update_status\0", 22),
      "plugin:event|listen\xff",
      "\xc3\x28",
      "plugin:\xe2\x82|listen",
      huge,
      "plugin:" + huge + "|listen",
      binary,
  };
  for (const std::string& name : names) {
    for (const char* page : {kService, kOffline}) {
      Replies r = send(name, page, "main", Json{{"x", binary.substr(0, 128)}});
      EXPECT_EQ(r.only_error(), "Command " + name + " not allowed by ACL");
    }
  }
  EXPECT_TRUE(calls_.empty());
  // Arguments are not looked at before the handler: big or odd ones pass through untouched.
  Json args = Json::array();
  for (int i = 0; i < 10000; ++i) args.push_back(Json{{"k", std::to_string(i)}});
  Replies r = send("plugin:event|listen", kService, "main", args);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].args, args);
  EXPECT_EQ(r.got.size(), 1u);
}

}  // namespace
