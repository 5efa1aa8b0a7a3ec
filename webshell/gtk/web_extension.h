// Where the shell's web process extension (the page side of the command bridge) is found, and
// handing it to the web context.
//
// The extension, libwebshell-bridge.so, lives in a directory "webshell-extensions":
//   - next to the executable (an application bundle: Contents/MacOS/webshell-extensions);
//   - in <prefix>/lib/<executable name>/webshell-extensions for an executable in <prefix>/bin;
//   - in the build tree, for executables that lie inside that build tree (tests, benchmarks,
//     the program run from its build folder). An executable elsewhere never looks there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "webshell/core/runtime.h"

namespace webshell::gtk {

inline constexpr const char* kWebExtensionFolder = "webshell-extensions";
inline constexpr const char* kWebExtensionFile = "libwebshell-bridge.so";

struct ComponentPageScript {
  std::string command;  // the page script acts only where the policy admits this command
  std::string source;   // a function expression of one argument: the admission test
};

// The folder that holds the extension for an executable at `executable`; none when no
// candidate holds it.
std::optional<std::filesystem::path> web_extension_directory(
    const std::filesystem::path& executable);

// Points the runtime's web context at the extension and gives it the page scripts. Says so on
// standard error when there is no extension: pages then get no command bridge.
void configure_web_extension(Runtime& runtime, const std::string& bridge_script,
                             const std::vector<ComponentPageScript>& component_scripts);

}  // namespace webshell::gtk
