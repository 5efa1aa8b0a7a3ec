// The WebKitGTK backend, for build_application: the one header of this backend that the
// program itself includes.
#pragma once

#include <memory>

#include "webshell/core/backend.h"

namespace webshell::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace webshell::gtk
