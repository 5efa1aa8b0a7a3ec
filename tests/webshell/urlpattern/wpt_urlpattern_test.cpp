// Runs the web-platform-tests URL Pattern data against UrlPattern. Cases that only make sense for
// the JavaScript bindings (argument forms the C++ API cannot express) are skipped by reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "webshell/url/url.h"
#include "webshell/urlpattern/urlpattern.h"

namespace {

using nlohmann::json;
using webshell::urlpattern::ComponentResult;
using webshell::urlpattern::Init;
using webshell::urlpattern::MatchResult;
using webshell::urlpattern::Options;
using webshell::urlpattern::UrlPattern;

const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

// JavaScript strings may hold lone surrogates; a USVString argument turns each into U+FFFD.
// JSON parsers for UTF-8 reject them, so do that conversion on the escapes first.
std::string replace_lone_surrogates(const std::string& text) {
  const auto escape_at = [&](std::size_t i, unsigned& value) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    value = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
      continue;
    }
    unsigned value = 0;
    if (escape_at(i, value) && value >= 0xD800 && value <= 0xDFFF) {
      unsigned low = 0;
      if (value <= 0xDBFF && escape_at(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
      continue;
    }
    out += text[i++];
  }
  return out;
}

Init to_init(const json& dict) {
  Init init;
  const auto member = [&](const char* key, std::optional<std::string>& out) {
    if (dict.contains(key) && dict[key].is_string()) out = dict[key].get<std::string>();
  };
  member("protocol", init.protocol);
  member("username", init.username);
  member("password", init.password);
  member("hostname", init.hostname);
  member("port", init.port);
  member("pathname", init.pathname);
  member("search", init.search);
  member("hash", init.hash);
  member("baseURL", init.base_url);
  return init;
}

const std::string& pattern_component(const UrlPattern& p, const std::string& name) {
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  return p.hash();
}

const ComponentResult& result_component(const MatchResult& r, const std::string& name) {
  if (name == "protocol") return r.protocol;
  if (name == "username") return r.username;
  if (name == "password") return r.password;
  if (name == "hostname") return r.hostname;
  if (name == "port") return r.port;
  if (name == "pathname") return r.pathname;
  if (name == "search") return r.search;
  return r.hash;
}

std::string base_component(const webshell::url::Url& base, const std::string& name) {
  if (name == "protocol") return std::string(base.scheme());
  if (name == "hostname") return base.hostname();
  if (name == "port") return base.port_text();
  if (name == "pathname") return base.pathname();
  if (name == "search") return std::string(base.query().value_or(""));
  if (name == "hash") return std::string(base.fragment().value_or(""));
  return "";
}

bool in_list(const json& c, const char* key, const std::string& name) {
  if (!c.contains(key) || !c[key].is_array()) return false;
  for (const auto& v : c[key]) {
    if (v == name) return true;
  }
  return false;
}

// Why a case cannot be expressed through the C++ API, or "" when it can.
std::string skip_reason(const json& c) {
  const json& pattern = c["pattern"];
  if (pattern.size() >= 2 && pattern[0].is_object() && pattern[1].is_string()) {
    return "dictionary pattern with a separate base URL argument (JavaScript overload)";
  }
  if (pattern.size() == 3 && pattern[1].is_object()) {
    return "options before base URL (JavaScript argument order check)";
  }
  if (c.contains("inputs")) {
    const json& inputs = c["inputs"];
    if (inputs.size() >= 2 && inputs[0].is_object()) {
      return "dictionary input with a separate base URL argument (JavaScript overload)";
    }
  }
  return "";
}

// Checks one case; returns the failures found (empty when it passes).
std::vector<std::string> run_case(const json& c) {
  std::vector<std::string> failures;
  const json& args = c["pattern"];
  Options options;
  const json* options_arg = nullptr;
  if (args.size() >= 2 && args.back().is_object()) options_arg = &args.back();
  if (options_arg != nullptr && options_arg->contains("ignoreCase")) {
    options.ignore_case = (*options_arg)["ignoreCase"].get<bool>();
  }
  std::optional<std::string> base_arg;
  if (args.size() >= 2 && args[1].is_string()) base_arg = args[1].get<std::string>();

  webshell::Result<UrlPattern> created = webshell::fail("no pattern");
  if (args.empty()) {
    created = UrlPattern::create(Init{}, options);
  } else if (args[0].is_string()) {
    const std::string text = args[0].get<std::string>();
    created = base_arg ? UrlPattern::create(text, std::string_view(*base_arg), options)
                       : UrlPattern::create(text, std::nullopt, options);
  } else {
    created = UrlPattern::create(to_init(args[0]), options);
  }

  const json expected_obj = c.value("expected_obj", json::object());
  if (expected_obj == "error") {
    if (created) failures.push_back("constructor succeeded, expected an error");
    return failures;
  }
  if (!created) {
    failures.push_back("constructor failed: " + created.error().text);
    return failures;
  }
  const UrlPattern& pattern = *created;

  std::optional<webshell::url::Url> base;
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) {
    if (auto b = webshell::url::parse(args[0]["baseURL"].get<std::string>())) base = *b;
  } else if (base_arg) {
    if (auto b = webshell::url::parse(*base_arg)) base = *b;
  }
  for (const std::string name : kComponents) {
    std::string expected;
    if (expected_obj.is_object() && expected_obj.contains(name)) {
      expected = expected_obj[name].get<std::string>();
    } else if (in_list(c, "exactly_empty_components", name)) {
      expected = "";
    } else if (!args.empty() && args[0].is_object() && args[0].contains(name) &&
               !args[0][name].get<std::string>().empty()) {
      expected = args[0][name].get<std::string>();
    } else if (!args.empty() && args[0].is_object() && [&] {
                 for (const std::string earlier : kComponents) {
                   if (earlier == name) break;
                   if (earlier == "username" || earlier == "password") continue;
                   if (name == "username" || name == "password") break;
                   if (args[0].contains(earlier)) return true;
                 }
                 return false;
               }()) {
      expected = "*";
    } else if (base && name != "username" && name != "password") {
      expected = base_component(*base, name);
    } else {
      expected = "*";
    }
    const std::string& actual = pattern_component(pattern, name);
    if (actual != expected) {
      failures.push_back(name + " pattern \"" + actual + "\", expected \"" + expected + "\"");
    }
  }

  if (!c.contains("inputs")) return failures;
  const json& inputs = c["inputs"];
  const json& expected_match = c["expected_match"];
  bool tested = false;
  std::optional<MatchResult> result;
  if (inputs.empty()) {
    tested = pattern.test(Init{}).value();
    result = pattern.exec(Init{}).value();
  } else if (inputs[0].is_object()) {
    tested = pattern.test(to_init(inputs[0])).value();
    result = pattern.exec(to_init(inputs[0])).value();
  } else {
    const std::string input = inputs[0].get<std::string>();
    std::optional<std::string> input_base;
    if (inputs.size() >= 2) input_base = inputs[1].get<std::string>();
    tested = (input_base ? pattern.test(input, std::string_view(*input_base)) : pattern.test(input))
                 .value();
    result = (input_base ? pattern.exec(input, std::string_view(*input_base)) : pattern.exec(input))
                 .value();
  }
  const bool expect_match = expected_match.is_object();
  if (tested != expect_match) failures.push_back("test() gave " + std::to_string(tested));
  if (result.has_value() != expect_match) {
    failures.push_back("exec() gave " + std::string(result ? "a match" : "no match"));
    return failures;
  }
  if (!result) return failures;
  for (const std::string name : kComponents) {
    ComponentResult expected;
    if (expected_match.contains(name)) {
      const json& e = expected_match[name];
      expected.input = e["input"].get<std::string>();
      for (const auto& [key, value] : e["groups"].items()) {
        expected.groups[key] =
            value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
      }
    } else if (!in_list(c, "exactly_empty_components", name)) {
      expected.groups["0"] = "";
    }
    const ComponentResult& actual = result_component(*result, name);
    if (actual.input != expected.input || actual.groups != expected.groups) {
      std::ostringstream groups;
      for (const auto& [k, v] : actual.groups)
        groups << k << "=" << v.value_or("<undefined>") << " ";
      failures.push_back(name + " result input \"" + actual.input + "\" groups " + groups.str());
    }
  }
  return failures;
}

TEST(WptUrlPattern, RunsEveryExpressibleCase) {
  std::ifstream file(std::string(CORVALE_WPT_DIR) + "/urlpatterntestdata.json");
  ASSERT_TRUE(file) << "cannot read urlpatterntestdata.json";
  std::stringstream buffer;
  buffer << file.rdbuf();
  const json data = json::parse(replace_lone_surrogates(buffer.str()), nullptr, false);
  ASSERT_TRUE(data.is_array());

  std::size_t passed = 0;
  std::size_t failed = 0;
  std::map<std::string, std::size_t> skipped;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const json& c = data[i];
    if (const std::string reason = skip_reason(c); !reason.empty()) {
      ++skipped[reason];
      continue;
    }
    const auto failures = run_case(c);
    if (failures.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    std::string message = "case " + std::to_string(i) + " " + c["pattern"].dump() + " inputs " +
                          c.value("inputs", json::array()).dump() + ":";
    for (const auto& f : failures) message += "\n    " + f;
    ADD_FAILURE() << message;
  }
  std::size_t skipped_total = 0;
  for (const auto& [reason, count] : skipped) skipped_total += count;
  std::cout << "wpt-urlpattern: " << passed << " passed, " << failed << " failed, " << skipped_total
            << " skipped\n";
  for (const auto& [reason, count] : skipped) {
    std::cout << "  skipped " << count << ": " << reason << "\n";
  }
  EXPECT_EQ(failed, 0u);
  EXPECT_GT(passed, 300u);
}

}  // namespace
