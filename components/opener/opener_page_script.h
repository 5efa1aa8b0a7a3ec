#pragma once

#include <string_view>

namespace webshell::components {

// Sends new-window link clicks to the system (see opener.h).
extern const std::string_view kOpenerPageScript;

}  // namespace webshell::components
