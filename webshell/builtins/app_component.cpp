// "plugin:app|...": what the application is.
#include <filesystem>
#include <string>
#include <system_error>

#include "webshell/builtins/builtins.h"
#include "webshell/builtins/parts.h"
#include "webshell/core/app.h"

namespace webshell::builtins {
namespace {

// True when the running executable lies in X.app/Contents/MacOS.
bool runs_from_bundle() {
  // Errors arrive through ec instead of an exception, so a system without /proc/self/exe just
  // counts as not bundled.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  // For "/x/My.app/Contents/MacOS/my" the three parents end in "MacOS", "Contents" and "My.app".
  std::filesystem::path macos = exe.parent_path();
  std::filesystem::path contents = macos.parent_path();
  std::filesystem::path bundle = contents.parent_path();
  return macos.filename() == "MacOS" && contents.filename() == "Contents" &&
         bundle.extension() == ".app";
}

}  // namespace

Component app_component() {
  Component component;
  component.name = "app";
  // Returns false for any command it does not know, which dispatch_command answers with "not
  // found".
  component.invoke = [](CommandCall& call) {
    // Read on each call from the application the call belongs to.
    const AppContext& context = app_context(call.app);
    // bundle_type answers "app" only when the executable sits in a bundle, else JSON null; each
    // known command settles the reply once.
    if (call.command == "name")
      call.reply.ok(context.package_identity.display_name);
    else if (call.command == "version")
      call.reply.ok(semver::to_string(context.package_identity.version));
    else if (call.command == "identifier")
      call.reply.ok(context.config.bundle_id);
    else if (call.command == "bundle_type")
      call.reply.ok(runs_from_bundle() ? Json("app") : Json(nullptr));
    else if (call.command == "webshell_version")
      call.reply.ok(std::string(shell_version()));
    else if (call.command == "supports_multiple_windows")
      call.reply.ok(true);
    else
      return false;
    // Every branch above has already answered the reply.
    return true;
  };
  return component;
}

}  // namespace webshell::builtins
