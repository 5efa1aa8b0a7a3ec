// The open command end to end below the page: the access policy's scope, the decision, and
// the system's default handler (a recording script in a temporary home).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/opener/opener.h"
#include "tests/components/scheme_recorder.h"
#include "webshell/core/app.h"
#include "webshell/core/runtime.h"
#include "webshell/testing/double.h"

namespace wc = webshell::components;
using webshell::Json;

namespace {

// Set up once per process. The recorder keeps a reference to the home, so TearDown deletes the
// recorder before the home.
corvale::testing::TempHome* home = nullptr;
corvale::testing::SchemeRecorder* recorder = nullptr;

class RecorderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home = new corvale::testing::TempHome();
    // Applying the home before the recorder, and before any test, means GLib reads the temporary
    // home's directories.
    home->apply();
    recorder = new corvale::testing::SchemeRecorder(*home);
  }
  void TearDown() override {
    delete recorder;
    delete home;
  }
};
// Registering during static initialization makes the environment's SetUp run before the first test
// in this binary.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RecorderEnvironment);

// The policy's part that the opener reads: scope 1 allows the four kinds of address.
std::shared_ptr<webshell::acl::CommandAccessPolicy> policy_with_open_scope() {
  auto policy = std::make_shared<webshell::acl::CommandAccessPolicy>();
  webshell::acl::CommandScope scope;
  for (const char* glob : {"https://*", "http://*", "mailto:*", "tel:*"}) {
    Json entry = Json::object();
    entry["url"] = glob;
    scope.allow.push_back(entry);
  }
  // Scope id 1 is the id that open() puts on each grant. The cache gets an empty decoded table
  // under the same id.
  policy->scopes.emplace(1, std::move(scope));
  policy->scope_cache.emplace(1, std::make_unique<webshell::acl::DecodedScopeTable>());
  policy->app_manifest_present = true;
  return policy;
}

class Harness {
 public:
  Harness() {
    webshell::ApplicationBuilder builder;
    builder.add_component(wc::link_opener_component());
    auto app = webshell::testing::build_test_application(std::move(builder));
    EXPECT_TRUE(app.has_value());
    app_ = app->handle();
  }

  // "plugin:opener|open_url" as a service page's call arrives: two grants with scope 1.
  webshell::Result<Json> open(Json args, int scoped_grants = 2) {
    std::optional<webshell::Result<Json>> reply;
    webshell::CommandCall call;
    call.name = "plugin:opener|open_url";
    call.component = "opener";
    call.command = "open_url";
    call.args = std::move(args);
    call.app = app_;
    call.policy = policy_;
    call.webview = webshell::WebView(app_, "main");
    // Each grant refers to scope 1. With zero grants, only the global scope can admit an address.
    for (int i = 0; i < scoped_grants; ++i) {
      webshell::acl::CommandGrant grant;
      grant.scope_id = 1;
      call.grants.push_back(grant);
    }
    // reply is captured by reference, so the component must answer synchronously inside invoke.
    // Otherwise the expectation fails and a "no reply" error is returned.
    call.reply = webshell::CommandReply([&reply](webshell::Result<Json> r) { reply = r; });
    EXPECT_TRUE(opener().invoke(call));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(webshell::fail("no reply"));
  }

  // What the policy's global scope for the opener holds.
  webshell::acl::CommandScope& global_scope() { return policy_->global_scopes["opener"]; }

 private:
  const webshell::Component& opener() {
    for (const auto& component : webshell::detail::runtime_of(app_).components) {
      if (component.name == "opener") return component;
    }
    ADD_FAILURE() << "no opener component";
    // The static empty component gives callers a reference to return after the failure has been
    // recorded.
    static const webshell::Component kNone;
    return kNone;
  }
  webshell::ApplicationHandle app_;
  std::shared_ptr<webshell::acl::CommandAccessPolicy> policy_ = policy_with_open_scope();
};

Json url_args(const std::string& url) {
  Json args = Json::object();
  args["url"] = url;
  return args;
}

}  // namespace

// Refused addresses are tried first, so the recorder's log can only ever hold admitted ones. The
// handler runs as a separate process, hence the wait. The lists are sorted because launch order is
// not fixed.
TEST(Opener, OpensTheFourKindsAndRefusesTheRest) {
  Harness h;
  const std::vector<std::string> admitted = {"https://example.org/a?b=1#c", "http://127.0.0.1:9/x",
                                             "mailto:someone@example.org", "tel:+15550100"};
  const std::vector<std::string> refused = {"ftp://example.org/f", "file:///etc/passwd",
                                            "HTTPS://example.org/", "Tel:123", "javascript:1"};
  for (const auto& address : refused) {
    auto reply = h.open(url_args(address));
    ASSERT_FALSE(reply.has_value()) << address;
    EXPECT_EQ(reply.error().text, "Not allowed to open url " + address);
  }
  for (const auto& address : admitted) {
    auto reply = h.open(url_args(address));
    EXPECT_TRUE(reply.has_value()) << address << ": " << reply.error().text;
  }
  ASSERT_TRUE(recorder->wait_for(admitted.size(), std::chrono::seconds(10)));
  auto opened = recorder->opened();
  std::sort(opened.begin(), opened.end());
  auto expected = admitted;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);  // and nothing refused got through
}

// The command scope's entries set no app condition, so any "with" is refused.
TEST(Opener, WithAnApplicationIsRefused) {
  Harness h;
  auto args = url_args("https://example.org/");
  args["with"] = "firefox";
  auto reply = h.open(args);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text, "Not allowed to open url https://example.org/ with firefox");
}

// With no grants and an empty global scope, there is no allow entry left, so the address is
// refused.
TEST(Opener, NoScopedGrantOpensNothing) {
  Harness h;
  auto reply = h.open(url_args("https://example.org/"), 0);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text, "Not allowed to open url https://example.org/");
}

// A global deny overrides the command scope's allow, and a global allow admits an address even
// with zero grants. The second error differs from the refusal text, which shows the decision
// passed and the system's launch failed.
TEST(Opener, TheGlobalScopeAddsToTheCommandScope) {
  Harness h;
  h.global_scope().deny.push_back(Json{{"url", "https://blocked.example/*"}});
  h.global_scope().allow.push_back(Json{{"url", "corvale-no-such-scheme:*"}});
  auto blocked = h.open(url_args("https://blocked.example/x"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().text, "Not allowed to open url https://blocked.example/x");
  // Admitted by the global scope alone; no handler knows the scheme, so the system says so.
  auto extra = h.open(url_args("corvale-no-such-scheme:x"), 0);
  ASSERT_FALSE(extra.has_value());
  EXPECT_NE(extra.error().text, "Not allowed to open url corvale-no-such-scheme:x");
}

// A global-scope entry that is not an object fails the whole command with the deserializing
// prefix, even though the command scope alone would admit the address.
TEST(Opener, AScopeEntryThatDoesNotDecodeFailsTheCommand) {
  Harness h;
  h.global_scope().allow.push_back(Json("https://*"));
  auto broken = h.open(url_args("https://example.org/"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().text.starts_with("error deserializing scope: "))
      << broken.error().text;
}

// A missing url, a non-string url, array arguments and a non-string "with" all produce errors.
TEST(Opener, BadArguments) {
  Harness h;
  for (const char* args :
       {R"({})", R"({"url": 5})", R"([])", R"({"url": "https://a/", "with": 1})"}) {
    auto reply = h.open(Json::parse(args));
    EXPECT_FALSE(reply.has_value()) << args;
  }
}

// Calls the system launcher directly: a scheme with no handler gives a non-empty error.
TEST(Opener, OpenWithSystemReportsAMissingHandler) {
  auto opened = wc::open_with_system("corvale-no-such-scheme:x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().text.empty());
}

TEST(Opener, PageScriptIsInstalled) {
  auto component = wc::link_opener_component();
  ASSERT_EQ(component.page_scripts.size(), 1u);
  EXPECT_NE(component.page_scripts[0].find("plugin:opener|open_url"), std::string::npos);
  EXPECT_EQ(component.name, "opener");
}
