/*
 * Tests the opener's pure scope logic. That logic decodes {"url": glob, "app": ...} entries,
 * decides whether an address and an optional "with" application are admitted by allow and deny
 * lists, and builds the refusal text. default_allow builds its four globs through the decoder
 * itself, so decoding and matching are exercised together.
 */
#include "components/opener/opener_scope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wc = webshell::components;
using webshell::Json;

namespace {

// The scope that the access policy attaches to the open command.
std::vector<wc::OpenUrlEntry> default_allow() {
  std::vector<wc::OpenUrlEntry> entries;
  for (const char* glob : {"https://*", "http://*", "mailto:*", "tel:*"}) {
    Json value = Json::object();
    value["url"] = glob;
    // Dereferencing assumes that a well-formed entry always decodes.
    entries.push_back(*wc::decode_open_url_entry(value));
  }
  return entries;
}

}  // namespace

TEST(OpenerScope, DefaultScopeDecisions) {
  const auto allow = default_allow();
  struct Case {
    std::string address;
    std::optional<std::string> with;
    bool admitted;
  };
  // Matching is case-sensitive on the scheme and anchored at the first character, so a leading
  // space is refused. An empty address is refused too. Any "with" value, even an empty string, is
  // refused by entries that set no app condition.
  const std::vector<Case> cases = {
      {"https://example.org/a?b#c", std::nullopt, true},
      {"http://127.0.0.1:8080/", std::nullopt, true},
      {"mailto:someone@example.org", std::nullopt, true},
      {"tel:+15550100", std::nullopt, true},
      {"HTTPS://example.org/", std::nullopt, false},
      {"Mailto:someone@example.org", std::nullopt, false},
      {"ftp://example.org/file", std::nullopt, false},
      {"file:///etc/passwd", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {" https://example.org/", std::nullopt, false},
      {"", std::nullopt, false},
      {std::string("https://example.org/\0x", 22), std::nullopt, false},
      {"https://example.org/", std::string("firefox"), false},
      {"tel:1", std::string(""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wc::open_url_admitted(allow, {}, c.address, c.with), c.admitted) << c.address;
  }
}

// Deny beats allow, and an empty allow list admits nothing. "app": true admits any application or
// none. A named app needs an exact, case-sensitive match, and is not met when no app is given.
TEST(OpenerScope, DenyWinsAndAppConditions) {
  auto allow = default_allow();
  std::vector<wc::OpenUrlEntry> deny = {
      *wc::decode_open_url_entry(Json::parse(R"({"url": "https://blocked.example/*"})"))};
  EXPECT_FALSE(wc::open_url_admitted(allow, deny, "https://blocked.example/x", std::nullopt));
  EXPECT_TRUE(wc::open_url_admitted(allow, deny, "https://open.example/x", std::nullopt));
  EXPECT_FALSE(wc::open_url_admitted({}, {}, "https://open.example/x", std::nullopt));

  auto any_app = *wc::decode_open_url_entry(Json::parse(R"({"url": "https://*", "app": true})"));
  auto named = *wc::decode_open_url_entry(Json::parse(R"({"url": "https://*", "app": "viewer"})"));
  const std::vector<wc::OpenUrlEntry> any{any_app};
  const std::vector<wc::OpenUrlEntry> viewer{named};
  EXPECT_TRUE(wc::open_url_admitted(any, {}, "https://a/", std::string("anything")));
  EXPECT_TRUE(wc::open_url_admitted(any, {}, "https://a/", std::nullopt));
  EXPECT_TRUE(wc::open_url_admitted(viewer, {}, "https://a/", std::string("viewer")));
  EXPECT_FALSE(wc::open_url_admitted(viewer, {}, "https://a/", std::string("Viewer")));
  EXPECT_FALSE(wc::open_url_admitted(viewer, {}, "https://a/", std::nullopt));
}

// Refused inputs: a wrong key, a non-string url, a non-object value, and an app that is neither a
// boolean nor a string.
TEST(OpenerScope, DecodeRejectsWhatIsNoUrlEntry) {
  for (const char* text : {R"({"path": "/tmp/*"})", R"({"url": 5})", R"(["https://*"])",
                           R"("https://*")", R"({"url": "https://*", "app": 3})"}) {
    EXPECT_FALSE(wc::decode_open_url_entry(Json::parse(text)).has_value()) << text;
  }
}

TEST(OpenerScope, RefusalText) {
  // " with <app>" is appended only when an app is given.
  EXPECT_EQ(wc::open_url_refusal("ftp://x/", std::nullopt), "Not allowed to open url ftp://x/");
  EXPECT_EQ(wc::open_url_refusal("https://x/", std::string("firefox")),
            "Not allowed to open url https://x/ with firefox");
}
