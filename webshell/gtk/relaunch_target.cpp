#include "webshell/gtk/relaunch_target.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "webshell/core/app_bundle.h"
#include "webshell/statefile/state_file.h"

namespace webshell::gtk {
namespace {

// The whole argument vector; far beyond what the kernel passes to a program.
constexpr std::size_t kMaxCmdlineBytes = 64u << 20;

std::optional<std::string> bundle_executable_name(const std::filesystem::path& contents) {
  // An Info.plist is small; anything larger, or anything but a regular file, is not one.
  auto data = state_file::read(contents, "Info.plist", 1 << 20);
  if (!data) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data->data(), static_cast<std::uint32_t>(data->size()), &root);
  if (root == nullptr) return std::nullopt;
  std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t node = plist_dict_get_item(root, "CFBundleExecutable");
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (value == nullptr) return std::nullopt;
  std::string name(value);
  std::free(value);
  // A name, not a path: it must stay inside Contents/MacOS.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::filesystem::path relaunch_executable(const std::filesystem::path& running) {
  if (auto bundle = app_bundle_of(running)) {
    if (auto name = bundle_executable_name(*bundle / "Contents")) {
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
  if (text.ends_with(kDeleted)) running = text.substr(0, text.size() - kDeleted.size());

  RelaunchTarget target;
  target.executable = relaunch_executable(running);
  auto cmdline = state_file::read("/proc/self", "cmdline", kMaxCmdlineBytes);
  if (cmdline) {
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
