// Processing of the dictionary form: fills members from a base URL and canonicalises them
// (for inputs) or leaves them as pattern text (for patterns).
#pragma once

#include "webshell/base/result.h"
#include "webshell/urlpattern/urlpattern.h"

namespace webshell::urlpattern {

enum class InitType { kPattern, kUrl };

// `defaults` gives the starting value of each member (absent for patterns, "" for inputs).
Result<Init> process_init(const Init& init, InitType type, const Init& defaults);

}  // namespace webshell::urlpattern
