// One compiled component of a URL pattern: its normalised pattern string, its group names and a
// matcher. Fixed text and whole-component wildcards match by plain comparison; only components
// with groups that need it run the regular-expression engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/result.h"
#include "webshell/urlpattern/pattern_parser.h"
#include "webshell/urlpattern/regexp.h"
#include "webshell/urlpattern/urlpattern.h"

namespace webshell::urlpattern {

class Component {
 public:
  static Result<Component> compile(std::string_view input, const EncodingCallback& encode,
                                   const PatternOptions& options);

  const std::string& pattern_string() const { return pattern_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

  Result<bool> matches(std::string_view input) const { return match(input, nullptr); }
  // Fills `result` (when given) with the input and the named groups on a match. An error only
  // when the regular expression gave up (see Regexp::exec).
  Result<bool> match(std::string_view input, ComponentResult* result) const;

 private:
  enum class Kind {
    kEmpty,           // matches only ""
    kExact,           // fixed text
    kAnything,        // "*"
    kPrefixAnything,  // "{<prefix>*}*" or "{<prefix>*}+", as in "/**"
    kRegexp,
  };

  std::string pattern_;
  std::vector<std::string> names_;
  bool has_regexp_groups_ = false;
  bool ignore_case_ = false;
  Kind kind_ = Kind::kRegexp;
  std::string text_;          // kExact: the text; kPrefixAnything: the prefix
  bool allow_empty_ = false;  // kPrefixAnything: zero or more
  std::optional<Regexp> regexp_;
};

}  // namespace webshell::urlpattern
