#pragma once

#include <string_view>

namespace webshell::components {

// Sends new-window link clicks to the system (see opener.h): a function expression of the
// admission test (see Component::page_scripts).
extern const std::string_view kOpenerPageScript;

}  // namespace webshell::components
