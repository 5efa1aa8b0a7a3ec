// URL patterns as the WHATWG URL Pattern Standard defines them: the constructor-string and
// dictionary forms, compiled once and matched many times. A compiled pattern is immutable and may
// be shared between threads; copies share the compiled form. See README.md for the regular
// expressions a pattern may hold and where this implementation draws its limits.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/result.h"
#include "webshell/url/url.h"

namespace webshell::urlpattern {

// The dictionary form (URLPatternInit). Absent members are "not given".
struct Init {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
      base_url;
};

struct Options {
  bool ignore_case = false;
};

// The result of matching one component.
struct ComponentResult {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};

struct MatchResult {
  ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  // Constructor-string form, with an optional base URL.
  static Result<UrlPattern> create(std::string_view input,
                                   std::optional<std::string_view> base_url = std::nullopt,
                                   Options options = {});
  // Dictionary form.
  static Result<UrlPattern> create(const Init& init, Options options = {});

  // Matching answers true or false (exec: a result or none); an input that does not parse
  // matches nothing. An error only when a regular-expression group with back-references runs
  // out of its step budget: matching never guesses "no match".
  Result<bool> test(std::string_view input,
                    std::optional<std::string_view> base_url = std::nullopt) const;
  Result<bool> test(const Init& input) const;
  // The cheapest form when the address is already parsed: no allocation for patterns made of
  // fixed text and wildcards.
  Result<bool> test(const url::Url& input) const;
  Result<std::optional<MatchResult>> exec(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  Result<std::optional<MatchResult>> exec(const Init& input) const;

  // The normalised pattern string of each component.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Parses a constructor string into its dictionary form (the standard's "parse a constructor
// string"), without compiling it.
Result<Init> parse_constructor_string(std::string_view input);

// The access policy's rule for a remote pattern: the constructor string's components, with a
// search or hash that is absent or empty widened to "*" and a pathname that is absent, empty or
// exactly "/" widened to "*"; then compiled without a base URL. "https://host" and
// "https://host/**" both admit every https address on that host and port.
Result<UrlPattern> compile_remote_pattern(std::string_view text);

}  // namespace webshell::urlpattern
