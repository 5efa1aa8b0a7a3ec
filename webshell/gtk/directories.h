// The per-user directories the backend derives from HOME and the XDG variables.
#pragma once

#include <filesystem>
#include <string_view>

#include "webshell/base/result.h"

namespace webshell::gtk {

// HOME, else the password database; an error when neither names one.
Result<std::filesystem::path> home_directory();
// An absolute $variable, else the home directory joined with the fallback.
Result<std::filesystem::path> xdg_directory(const char* variable, const char* fallback);
// $XDG_DATA_HOME (default ~/.local/share) joined with the bundle identifier.
Result<std::filesystem::path> data_directory_for(std::string_view bundle_id);

}  // namespace webshell::gtk
