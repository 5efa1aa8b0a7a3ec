// Loads the WPT conformance data for the URL tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace url_test {

// The WPT data folder, fixed at build time.
std::filesystem::path wpt_dir();

// Reads and parses a WPT JSON file; a discarded value when it cannot. Lone UTF-16 surrogate
// escapes become U+FFFD first, as converting a JavaScript string to a URL API argument does.
nlohmann::json load_wpt_json(const std::string& name);

// The object entries of a WPT JSON array (its comment strings left out); empty when the file
// cannot be read.
std::vector<nlohmann::json> wpt_cases(const std::string& name);

// A JSON value as a string, or "" for anything else.
std::string text(const nlohmann::json& object, const char* key);

}  // namespace url_test

#include <vector>

namespace url_test {

// Totals of one conformance run, printed as "<label>: N passed, M failed, K skipped".
struct Tally {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<std::string> failures;

  void pass() { ++passed; }
  void fail(std::string what);
  void skip() { ++skipped; }
  // Prints the totals and the first failures.
  void print(const char* label) const;
};

}  // namespace url_test
