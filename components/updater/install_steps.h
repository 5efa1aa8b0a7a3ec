// The install with its steps observable and its file-system moves replaceable, so that tests
// can stop the process at each step and make a move fail.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "components/updater/update_component.h"

namespace webshell::components {

struct InstallHooks {
  // Called as each step begins: "unpacking", "checking", "privileged move", "exchanging",
  // "moving aside", "moving in", "removing the old bundle", "touching", "finished".
  std::function<void(std::string_view step)> at_step;
  // Swaps the two paths in one step; returns 0 or the errno value. Default: renameat2 with
  // RENAME_EXCHANGE.
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
  // Moves the unpacked bundle `from` to the bundle's place `to` where the file system cannot
  // exchange. Default: rename.
  std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>
      place;
};

Result<void> install_package(const AvailableUpdate& update, const DownloadedPackage& package,
                             const InstallHooks& hooks);

}  // namespace webshell::components
