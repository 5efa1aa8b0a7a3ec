/*
 * Finds the enclosing "X.app" directory of an executable path from its trailing components
 * "X.app/Contents/MacOS/name". It answers the same question for the executable the process was
 * started from. That path is read from the /proc/self/exe link once during static initialisation,
 * and is empty if reading fails.
 */
#include "webshell/core/app_bundle.h"

#include <string>
#include <system_error>
#include <vector>

namespace webshell {
namespace {

const std::filesystem::path kStartedExecutable = [] {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}();

// "X.app" has the extension; ".app" (a hidden name) and "X.app." do not.
bool is_bundle_name(const std::filesystem::path& name) {
  std::string text = name.string();
  return text.size() > 4 && text.ends_with(".app");
}

}  // namespace

const std::filesystem::path& started_executable() {
  return kStartedExecutable;
}

std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> names;
  // Empty and "." components are dropped, so "./" segments and a trailing slash still match; ".."
  // is kept and counts as a component.
  for (const auto& part : executable.relative_path()) {
    if (!part.empty() && part != ".") names.push_back(part);
  }
  std::size_t n = names.size();
  // Needs at least the bundle, "Contents", "MacOS" and the file name; the comparisons are
  // case-sensitive.
  if (n < 4 || names[n - 2] != "MacOS" || names[n - 3] != "Contents" ||
      !is_bundle_name(names[n - 4])) {
    return std::nullopt;
  }
  std::filesystem::path bundle = executable.root_path();
  // Keeps everything up to and including the bundle under the original root:
  // "/opt/X.app/Contents/MacOS/x" gives "/opt/X.app".
  for (std::size_t i = 0; i + 3 < n; ++i) bundle /= names[i];
  return bundle;
}

bool runs_from_app_bundle() {
  return app_bundle_of(started_executable()).has_value();
}

}  // namespace webshell
