// The privileged replacement of the bundle when the user may not write its folder.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "components/updater/run_command.h"
#include "components/updater/update_component.h"

namespace webshell::updater {
namespace {

// One literal word for the shell, whatever the path holds.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The inside of an AppleScript string literal.
std::string apple_script_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && access((dir + "/" + std::string(program)).c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

PrivilegedMove make_privileged_move(const std::filesystem::path& bundle,
                                    const std::filesystem::path& extracted) {
  PrivilegedMove move;
  move.shell_command = "rm -rf " + shell_quote(bundle.string()) + " && mv -f " +
                       shell_quote(extracted.string()) + " " + shell_quote(bundle.string());
  move.apple_script = "do shell script \"" + apple_script_escape(move.shell_command) +
                      "\" with administrator privileges";
  return move;
}

Result<void> run_privileged_move(const PrivilegedMove& move) {
  auto status = on_path("osascript") ? run_command({"osascript", "-e", move.apple_script})
                                     : run_command({"pkexec", "/bin/sh", "-c", move.shell_command});
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return fail("the privileged move ended with status " + std::to_string(*status));
  return {};
}

}  // namespace webshell::updater
