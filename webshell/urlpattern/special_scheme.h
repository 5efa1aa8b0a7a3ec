// Whether a compiled protocol component matches one of the special schemes; an error when its
// regular expression gave up.
#pragma once

#include "webshell/urlpattern/component.h"

namespace webshell::urlpattern {

Result<bool> matches_special_scheme(const Component& protocol);

}  // namespace webshell::urlpattern
