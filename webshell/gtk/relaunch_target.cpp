#include "webshell/gtk/relaunch_target.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "webshell/core/app_bundle.h"

namespace webshell::gtk {
namespace {

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

std::optional<std::string> bundle_executable_name(const std::filesystem::path& info_plist) {
  // An Info.plist is small; anything larger is not one.
  auto data = read_file(info_plist, 1 << 20);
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
    if (auto name = bundle_executable_name(*bundle / "Contents/Info.plist")) {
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
  auto cmdline = read_file("/proc/self/cmdline", std::numeric_limits<int>::max());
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
