// Whether a compiled protocol component matches one of the special schemes.
#pragma once

#include "webshell/urlpattern/component.h"

namespace webshell::urlpattern {

bool matches_special_scheme(const Component& protocol);

}  // namespace webshell::urlpattern
