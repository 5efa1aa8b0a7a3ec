// Needs the shell's core at link time; the rest of the component does not.
#include <filesystem>

#include "components/updater/update_component.h"
#include "webshell/core/app.h"
#include "webshell/core/app_bundle.h"

namespace webshell::components {

Result<UpdateChecker> make_update_checker(const ApplicationHandle& app,
                                          std::chrono::seconds timeout) {
  // The updater's settings come only from the plugin settings entry named "updater"; without it no
  // checker is built.
  const AppContext& context = app_context(app);
  auto entry = context.config.plugin_settings.find("updater");
  if (entry == context.config.plugin_settings.end()) {
    return fail("Updater does not have any endpoints set.");
  }
  auto settings = parse_feed_settings(entry->second);
  if (!settings) return std::unexpected(settings.error());
  // The executable the program was started from is handed to the checker, and an empty path is a
  // failure.
  const std::filesystem::path& executable = started_executable();
  if (executable.empty()) return fail("Failed to determine updater package extract path.");
  // The package's display name and version, the parsed feed settings and the time-out all go to
  // the other make_update_checker overload.
  return make_update_checker(*settings, context.package_identity.display_name,
                             context.package_identity.version, timeout, executable);
}

}  // namespace webshell::components
