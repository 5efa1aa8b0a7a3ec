// Scope resolution: decoding once per scope and kind, the cache, errors, and what the open
// command's scope admits.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/webshell/acl/fixture.h"
#include "webshell/acl/scope.h"
#include "webshell/glob/glob.h"

namespace {

using acl_test::fresh_policy;
using acl_test::local;
using acl_test::remote;
using webshell::Json;
using webshell::Result;
using webshell::acl::check_command_access;
using webshell::acl::CommandGrant;
using webshell::acl::ScopeDecoder;

// A link-opener-like entry: a glob over the address and an optional application.
struct OpenEntry {
  // Glob pattern that matches compares against the requested address with glob_match.
  std::string url;
  // An absent application admits only requests that name none. matches compares with ==, so an
  // empty string is a present value and differs from nullopt.
  std::optional<std::string> app;
};

// Wraps a decoder that counts every call it gets, atomically. The tests can then see how often the
// resolver decoded raw scope values, including when several threads resolve at once.
struct Counting {
  std::atomic<int> calls{0};
  ScopeDecoder<OpenEntry> decoder() {
    // Captures this, so the Counting object must outlive each decoder it hands out. The fixture
    // keeps both as members.
    return [this](const Json& v) -> Result<OpenEntry> {
      ++calls;
      // The message here is the one that MissingScopeAndUndecodableValuesAreErrors later sees
      // behind the resolver's own prefix.
      if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) {
        return webshell::fail("expected an object with a text \"url\"");
      }
      OpenEntry e{v["url"].get<std::string>(), std::nullopt};
      // A non-string "app" is dropped without an error, which leaves app absent.
      if (v.contains("app") && v["app"].is_string()) e.app = v["app"].get<std::string>();
      return e;
    };
  }
};

// Both the glob and the application must agree. For example, entry {"tel:*", nullopt} matches
// ("tel:+1", nullopt) but not ("tel:+1", "").
bool matches(const OpenEntry& e, std::string_view url, const std::optional<std::string>& with) {
  return webshell::glob::glob_match(e.url, url) && e.app == with;
}

// What the open command decides from its resolved lists.
bool may_open(const webshell::acl::ScopeLists<OpenEntry>& scope, std::string_view url,
              const std::optional<std::string>& with) {
  // Deny entries are checked before allow entries, so any deny match refuses even when an allow
  // entry also matches. A URL that matches neither list is refused at the end.
  for (const auto& e : scope.deny) {
    if (matches(e, url, with)) return false;
  }
  for (const auto& e : scope.allow) {
    if (matches(e, url, with)) return true;
  }
  return false;
}

// Each test gets its own policy from fresh_policy, plus one counting decoder shared by every
// resolve call in that test. Cache effects therefore show up only within a single test.
class AclScope : public ::testing::Test {
 protected:
  std::vector<CommandGrant> grants(const webshell::acl::PageOrigin& origin) {
    // A refused check records a failure but returns an empty grant list, so the test carries on
    // and fails at its own assertions.
    auto g = check_command_access(*policy_, "plugin:opener|open_url", "main", "main", origin);
    if (!g) ADD_FAILURE() << "open_url refused";
    return g.value_or(std::vector<CommandGrant>{});
  }
  Result<webshell::acl::ScopeLists<OpenEntry>> resolve(const std::vector<CommandGrant>& g) {
    return webshell::acl::resolve_command_scope<OpenEntry>(*policy_, g, decoder_);
  }

  std::shared_ptr<webshell::acl::CommandAccessPolicy> policy_ = fresh_policy();
  Counting counting_;
  // Declared after counting_, so that member is already constructed when its decoder captures it.
  ScopeDecoder<OpenEntry> decoder_ = counting_.decoder();
};

// A remote page matches two grants, both carrying scope 1, so allow holds the four entries twice
// in grant order. A local page matches one grant. The decoder still runs only four times, because
// the first decoding of scope 1 is cached and reused.
TEST_F(AclScope, ServicePageSeesTheFourEntriesTwiceLocalPageOnce) {
  auto service = resolve(grants(remote("https://corvale.cloud/x")));
  ASSERT_TRUE(service.has_value()) << service.error().text;
  ASSERT_EQ(service->allow.size(), 8u);
  EXPECT_TRUE(service->deny.empty());
  const char* urls[] = {"https://*", "http://*", "mailto:*", "tel:*"};
  // i % 4 walks the same four patterns for indices 0 to 3 and again for 4 to 7.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(service->allow[i].url, urls[i % 4]);

  auto offline = resolve(grants(local()));
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ(offline->allow.size(), 4u);
  // Decoded once, on first use; every later command reuses the entries.
  EXPECT_EQ(counting_.calls, 4);
  // The cache slot of scope 1 holds one decoded list per entry kind. Only OpenEntry has been
  // decoded here, so its size is 1.
  EXPECT_EQ(policy_->scope_cache.at(1)->size(), 1u);
}

// Decoding the same scope as std::string adds a second cache entry under scope 1 instead of
// reusing the OpenEntry one. The cache is therefore keyed by kind as well as by scope.
TEST_F(AclScope, AnotherKindOfEntryDecodesSeparately) {
  ASSERT_TRUE(resolve(grants(local())).has_value());
  ScopeDecoder<std::string> as_text = [](const Json& v) -> Result<std::string> { return v.dump(); };
  auto text = webshell::acl::resolve_command_scope<std::string>(*policy_, grants(local()), as_text);
  ASSERT_TRUE(text.has_value());
  // dump writes compact JSON, so the first raw entry reads back as exactly this text.
  EXPECT_EQ(text->allow.front(), R"({"url":"https://*"})");
  EXPECT_EQ(policy_->scope_cache.at(1)->size(), 2u);
}

struct OpenCase {
  const char* url;
  std::optional<std::string> with;
  bool opens;
};

// Matching is case-sensitive on the scheme, requires the two slashes after "https:", and an empty
// URL matches no pattern. Any named application, even an empty one, is refused because no entry
// has an app.
TEST_F(AclScope, OpenScopeAdmitsFourSchemesExactlyAndNoApplication) {
  auto scope = resolve(grants(remote("https://corvale.cloud/")));
  ASSERT_TRUE(scope.has_value());
  const OpenCase cases[] = {
      {"https://example.test/a/b?c#d", std::nullopt, true},
      {"http://example.test", std::nullopt, true},
      {"mailto:someone@example.test", std::nullopt, true},
      {"tel:+15550100", std::nullopt, true},
      {"ftp://example.test/file", std::nullopt, false},
      {"file:///etc/passwd", std::nullopt, false},
      {"HTTPS://example.test", std::nullopt, false},
      {"Mailto:someone@example.test", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"https:/example.test", std::nullopt, false},
      {"", std::nullopt, false},
      {"https://example.test", std::string("firefox"), false},
      {"tel:+15550100", std::string(""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_open(*scope, c.url, c.with), c.opens) << c.url;
}

TEST_F(AclScope, MissingScopeAndUndecodableValuesAreErrors) {
  // No scope 9 exists in policy_->scopes; the resolver puts the missing key into its message.
  CommandGrant stray;
  stray.scope_id = 9;
  auto missing = resolve({stray});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "missing command scope for key 9");

  // Appending a non-object to scope 1 before its first use makes the fifth raw value fail the
  // decoder. The whole resolution then fails with the decoder's text behind the resolver's prefix.
  policy_->scopes[1].allow.push_back(Json("not an object"));
  auto bad = resolve(grants(local()));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "error deserializing scope: expected an object with a text \"url\"");
  // A failed decoding is not cached: the next call decodes again and fails the same way.
  EXPECT_EQ(policy_->scope_cache.at(1)->size(), 0u);
  EXPECT_FALSE(resolve(grants(local())).has_value());
}

// listen grants carry no scope_id, so they resolve to empty lists. An unset global scope for
// "opener" is empty as well, and a call count of 0 shows that neither path ran the decoder.
TEST_F(AclScope, GrantsWithoutScopeAndTheEmptyGlobalScope) {
  auto listen = check_command_access(*policy_, "plugin:event|listen", "main", "main", local());
  ASSERT_TRUE(listen.has_value());
  auto none = resolve(*listen);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->allow.empty());
  auto global = webshell::acl::resolve_global_scope<OpenEntry>(*policy_, "opener", decoder_);
  ASSERT_TRUE(global.has_value());
  EXPECT_TRUE(global->allow.empty());
  EXPECT_TRUE(global->deny.empty());
  EXPECT_EQ(counting_.calls, 0);
}

TEST_F(AclScope, GlobalScopeDecodesOnceToo) {
  // The first braced list is allow and the second is deny, one raw value each.
  policy_->global_scopes["opener"] = {{Json{{"url", "https://*"}}},
                                      {Json{{"url", "https://bad.test/*"}}}};
  for (int i = 0; i < 3; ++i) {
    auto global = webshell::acl::resolve_global_scope<OpenEntry>(*policy_, "opener", decoder_);
    ASSERT_TRUE(global.has_value());
    EXPECT_EQ(global->allow.size(), 1u);
    ASSERT_EQ(global->deny.size(), 1u);
    EXPECT_EQ(global->deny[0].url, "https://bad.test/*");
  }
  // Two calls means one per raw value on the first pass; the next two passes are served from the
  // global scope cache.
  EXPECT_EQ(counting_.calls, 2);
}

// The grants are fetched once on the main thread so that ADD_FAILURE never runs inside a worker.
// Eight threads then race 50 resolves each, and every result must hold both grants' entries. The
// count of four decoder calls shows the first decoding happened only once despite the race.
TEST_F(AclScope, ConcurrentFirstUseDecodesOnce) {
  const auto g = grants(remote("https://corvale.cloud/"));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (auto r = resolve(g); r && r->allow.size() == 8) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 400);
  EXPECT_EQ(counting_.calls, 4);
}

}  // namespace
