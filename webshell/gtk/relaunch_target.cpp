/*
 * Works out what a restart should start and with which arguments. The executable comes from
 * started_executable, loses a trailing " (deleted)", and is then passed through
 * relaunch_executable, which swaps in the bundle's named executable when there is one. The
 * arguments are read from /proc/self/cmdline, leaving out the first.
 */
#include "webshell/gtk/relaunch_target.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "webshell/core/app_bundle.h"
#include "webshell/plist/info_plist.h"
#include "webshell/statefile/state_file.h"

namespace webshell::gtk {
namespace {

// The whole argument vector; far beyond what the kernel passes to a program.
constexpr std::size_t kMaxCmdlineBytes = 64u << 20;

}  // namespace

std::filesystem::path relaunch_executable(const std::filesystem::path& running) {
  if (auto bundle = app_bundle_of(running)) {
    auto texts = plist::read_info_plist_texts(*bundle / "Contents");
    // Falls back to the running path when there is no bundle, when the plist texts cannot be read,
    // or when they name no executable.
    if (auto name = texts ? plist::bundle_executable(*texts) : std::nullopt) {
      return *bundle / "Contents/MacOS" / *name;
    }
  }
  return running;
}

Result<RelaunchTarget> relaunch_target() {
  std::filesystem::path running = started_executable();
  if (running.empty()) return fail("cannot find the running executable");
  // An executable replaced while running is reported with this suffix; the new file is wanted.
  static constexpr std::string_view kDeleted = " (deleted)";
  std::string text = running.string();
  // For example, "/opt/app/run (deleted)" becomes "/opt/app/run".
  if (text.ends_with(kDeleted)) running = text.substr(0, text.size() - kDeleted.size());

  RelaunchTarget target;
  target.executable = relaunch_executable(running);
  auto cmdline = state_file::read("/proc/self", "cmdline", kMaxCmdlineBytes);
  if (cmdline) {
    // cmdline is NUL-separated, and this first find skips the program name. For "app\0-v\0x\0" (9
    // bytes) the loop yields "-v" and then "x", and stops at the last NUL. A failed read leaves no
    // arguments.
    std::size_t start = cmdline->find('\0');
    while (start != std::string::npos && start + 1 < cmdline->size()) {
      std::size_t end = cmdline->find('\0', start + 1);
      target.arguments.push_back(cmdline->substr(
          start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
      start = end;
    }
  }
  return target;
}

}  // namespace webshell::gtk
