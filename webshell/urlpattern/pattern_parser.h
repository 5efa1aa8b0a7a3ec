// The pattern parser: turns one component's pattern string into its part list, and the part
// list back into the normalised pattern string and into regular-expression source.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/result.h"

namespace webshell::urlpattern {

enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

struct Part {
  PartType type = PartType::kFixedText;
  std::string value;  // fixed text, or the regexp of a kRegexp part
  Modifier modifier = Modifier::kNone;
  std::string name;  // group name; empty for fixed text
  std::string prefix;
  std::string suffix;
};

// Per-component options: the delimiter that a segment wildcard stops at and the prefix that a
// group takes along (each empty or one code point).
struct PatternOptions {
  std::string delimiter;
  std::string prefix;
  bool ignore_case = false;
};

inline PatternOptions default_options() {
  return {};
}
inline PatternOptions hostname_options() {
  return {".", "", false};
}
inline PatternOptions pathname_options() {
  return {"/", "/", false};
}

// Canonicalises a piece of fixed text of one component.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

inline constexpr std::string_view kFullWildcardRegexp = ".*";

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               const EncodingCallback& encode);

// Regular-expression source of the whole component ("^...$") and its group names in order.
std::string generate_regexp_source(const std::vector<Part>& parts, const PatternOptions& options,
                                   std::vector<std::string>& names);

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

std::string segment_wildcard_regexp(const PatternOptions& options);
std::string escape_pattern_string(std::string_view text);
std::string escape_regexp_string(std::string_view text);
std::string_view modifier_text(Modifier modifier);

}  // namespace webshell::urlpattern
