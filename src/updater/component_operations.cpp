// The cycle's operations on the shell's update component.
#include <memory>

#include "components/updater/update_component.h"
#include "src/updater/update_cycle.h"

namespace corvale {

UpdateOperations component_update_operations() {
  UpdateOperations operations;
  operations.check =
      [](const webshell::ApplicationHandle& app,
         std::chrono::seconds timeout) -> webshell::Result<std::optional<PendingUpdate>> {
    auto checker = webshell::components::make_update_checker(app, timeout);
    if (!checker) return std::unexpected(checker.error());
    auto found = webshell::components::check_for_update(*checker);
    if (!found) return std::unexpected(found.error());
    if (!found->has_value()) return std::optional<PendingUpdate>();

    // The update moves into a shared_ptr so that the download and install closures share one
    // AvailableUpdate. The timeout that download writes therefore stays on the same object that
    // install is given.
    auto update = std::make_shared<webshell::components::AvailableUpdate>(std::move(**found));
    PendingUpdate pending;
    pending.version = update->version;
    pending.download = [update](std::chrono::seconds limit) {
      // The limit in seconds becomes milliseconds; for example, 600 s becomes 600000 ms.
      update->timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
      return webshell::components::download_update(*update);
    };
    pending.install = [update](DownloadedPackage package) {
      return webshell::components::install_update(*update, package);
    };
    return std::optional<PendingUpdate>(std::move(pending));
  };
  operations.remove_leftovers = [](const webshell::ApplicationHandle& app) {
    auto checker = webshell::components::make_update_checker(app, UPDATE_CHECK_TIMEOUT);
    // When the checker cannot be built, no leftovers are removed and the error is dropped.
    if (checker) webshell::components::remove_install_leftovers(checker->install_location);
  };
  return operations;
}

}  // namespace corvale
