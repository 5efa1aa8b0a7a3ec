// The syntax tree of a regular expression and its parser: ECMAScript pattern syntax under the
// "v" flag, without Unicode property escapes and class string literals. Case-insensitive
// expressions fold ASCII letters only, which is all that canonical URL components hold.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/result.h"
#include "webshell/urlpattern/char_set.h"

namespace webshell::urlpattern {

inline constexpr std::size_t kInfinite = std::numeric_limits<std::size_t>::max();

struct RegexpNode {
  enum class Kind {
    kEmpty,
    kChar,
    kSet,
    kAny,
    kSeq,
    kAlt,
    kGroup,
    kLook,
    kRepeat,
    kBol,
    kEol,
    kWordBoundary,
    kNotWordBoundary,
    kBackref,
  };
  Kind kind = Kind::kEmpty;
  char32_t c = 0;
  std::size_t index = 0;  // set index, capture number (0: none), back-reference number
  bool negate = false;
  bool behind = false;
  bool greedy = true;
  std::size_t min = 0;
  std::size_t max = 0;
  std::size_t cap_first = 0;  // captures [cap_first, cap_end) lie inside a repeated atom
  std::size_t cap_end = 0;
  std::string name;  // a named back-reference until it is resolved
  std::vector<RegexpNode> kids;
};

struct ParsedRegexp {
  RegexpNode root;
  std::vector<CharSet> sets;  // the classes that kSet nodes name by index
  std::size_t capture_count = 0;
};

// Errors carry the text "Invalid regular expression: ..." .
Result<ParsedRegexp> parse_regexp(std::string_view source, bool ignore_case);

}  // namespace webshell::urlpattern
