// The privileged replacement of the bundle when the user may not write its folder.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "components/updater/run_command.h"
#include "components/updater/update_component.h"

namespace webshell::components {
namespace {

// One literal word for the shell, whatever the path holds.
std::string shell_quote(std::string_view text) {
  // Each quote becomes '\'' (close, escaped quote, reopen). For example, it's becomes 'it'\''s'.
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
  // This is applied to the already quoted shell command, so the backslashes shell_quote added are
  // doubled as well.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to /usr/bin:/bin. Empty entries are skipped rather than taken as the
  // current directory.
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
                                    const std::filesystem::path& extracted,
                                    const std::filesystem::path& aside) {
  const std::string b = shell_quote(bundle.string());
  const std::string a = shell_quote(aside.string());
  const std::string a_new = shell_quote((aside / "new").string());
  const std::string a_old = shell_quote((aside / "old").string());
  PrivilegedMove move;
  // A folder that already exists is not ours: then nothing is touched.
  move.shell_command = "mkdir -m 700 " + a + " || exit 1; mv -f " +
                       shell_quote(extracted.string()) + " " + a_new + " && mv -f " + b + " " +
                       a_old + " && mv -f " + a_new + " " + b + "; s=$?; [ -e " + b +
                       " ] || mv -f " + a_old + " " + b + "; rm -rf " + a + "; exit $s";
  move.apple_script = "do shell script \"" + apple_script_escape(move.shell_command) +
                      "\" with administrator privileges";
  return move;
}

Result<void> run_privileged_move(const PrivilegedMove& move) {
  // osascript is used when it is found on PATH, pkexec otherwise.
  auto status = on_path("osascript") ? run_command({"osascript", "-e", move.apple_script})
                                     : run_command({"pkexec", "/bin/sh", "-c", move.shell_command});
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return fail("the privileged move ended with status " + std::to_string(*status));
  return {};
}

}  // namespace webshell::components
