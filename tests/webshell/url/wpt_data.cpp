/*
 * Reads WPT JSON files from a folder fixed at build time and rewrites lone UTF-16 surrogate
 * escapes in the raw text before parsing. It also offers helpers that pick object cases and string
 * fields out of the parsed data, and a Tally that counts passes, failures and skips and prints
 * them.
 */
#include "wpt_data.h"

#include <fstream>
#include <sstream>

namespace url_test {

std::filesystem::path wpt_dir() {
  return CORVALE_WPT_DIR;
}

namespace {

int hex4(const std::string& s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = (c | 0x20) - 'a' + 10;
    else
      return -1;
    v = v * 16 + d;
  }
  return v;
}

std::string replace_lone_surrogates(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // An escaped backslash is copied as a pair, so a 'u' right after it is never read as the start
    // of an escape.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
      continue;
    }
    const int v = hex4(s, i);
    if (v >= 0xD800 && v <= 0xDBFF) {
      const int low = hex4(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s, i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
      continue;
    }
    if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

}  // namespace

nlohmann::json load_wpt_json(const std::string& name) {
  std::ifstream in(wpt_dir() / name, std::ios::binary);
  if (!in) return nlohmann::json(nlohmann::json::value_t::discarded);
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With no callback and exceptions off, malformed JSON comes back as a discarded value rather
  // than throwing.
  return nlohmann::json::parse(replace_lone_surrogates(buffer.str()), nullptr, false);
}

std::vector<nlohmann::json> wpt_cases(const std::string& name) {
  std::vector<nlohmann::json> cases;
  const auto data = load_wpt_json(name);
  if (!data.is_array()) return cases;
  for (const auto& entry : data)
    if (entry.is_object()) cases.push_back(entry);
  return cases;
}

std::string text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace url_test

#include <cstdio>

namespace url_test {

void Tally::fail(std::string what) {
  ++failed;
  failures.push_back(std::move(what));
}

void Tally::print(const char* label) const {
  std::printf("%s: %d passed, %d failed, %d skipped\n", label, passed, failed, skipped);
  const std::size_t shown = failures.size() < 400 ? failures.size() : 400;
  for (std::size_t i = 0; i < shown; ++i) std::printf("  %s\n", failures[i].c_str());
  std::fflush(stdout);
}

}  // namespace url_test
