// A small backtracking engine for the regular expressions that URL patterns produce and accept:
// ECMAScript syntax under the "v" flag (and "i" for ignore case), without Unicode property
// escapes and class string literals. Matching runs on an explicit stack, so no pattern or input
// can exhaust the call stack. An expression without back-references matches in time bounded by
// its size times the input's length (with lookarounds, times the length again) and always
// answers; one with back-references runs under a step budget, and running out of it is an
// error, never "no match".
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "webshell/base/result.h"

namespace webshell::urlpattern {

struct RegexpProgram;

class Regexp {
 public:
  // Errors carry the text "Invalid regular expression: ..." .
  static Result<Regexp> compile(std::string_view source, bool ignore_case);

  std::size_t capture_count() const;  // not counting the whole match

  // Runs the expression over `input` (well-formed UTF-8) like RegExp.prototype.exec from index
  // 0: true on a match, false on none. On a match, `slots` holds 2 * (capture_count() + 1) byte
  // offsets, start and end of each capture, npos for a capture that took no part. The error
  // "Regular expression too complex to match" when the step budget ran out.
  Result<bool> exec(std::string_view input, std::vector<std::size_t>& slots) const;

 private:
  std::shared_ptr<const RegexpProgram> program_;
};

}  // namespace webshell::urlpattern
