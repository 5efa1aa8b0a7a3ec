// Where the program runs from: the executable the system started, and the application bundle
// (X.app/Contents/MacOS/executable) around it, if any.
#pragma once

#include <filesystem>
#include <optional>

namespace webshell {

// The running executable as the system named it when the program loaded; empty when it could
// not be read. Read once at load: an update replaces the bundle in place, after which the
// system names the old file in the installer's backup folder. Any thread.
const std::filesystem::path& started_executable();

// X.app when `executable` is X.app/Contents/MacOS/name (the names as written, exact case; empty
// and "." components skipped; links not resolved), else nothing.
std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& executable);

// Whether the started executable lies in an application bundle. Any thread.
bool runs_from_app_bundle();

}  // namespace webshell
