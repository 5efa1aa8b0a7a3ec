// Whether the program runs from an application bundle (X.app/Contents/MacOS/executable).
#pragma once

#include <string_view>

namespace corvale {

// Reads only the running executable's path; every failure answers false. Any thread.
bool is_app_bundle();

// The rule on a given executable path, as the system reports it (links not resolved).
bool is_app_bundle_path(std::string_view executable);

}  // namespace corvale
