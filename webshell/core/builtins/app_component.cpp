// "plugin:app|...": what the application is.
#include <filesystem>
#include <string>

#include "webshell/core/app.h"
#include "webshell/core/app_bundle.h"
#include "webshell/core/builtins/builtins.h"
#include "webshell/core/builtins/parts.h"

namespace webshell::builtins {
namespace {}  // namespace

Component app_component() {
  Component component;
  component.name = "app";
  component.invoke = [](CommandCall& call) {
    const AppContext& context = app_context(call.app);
    if (call.command == "name")
      call.reply.ok(context.package_identity.display_name);
    else if (call.command == "version")
      call.reply.ok(semver::to_string(context.package_identity.version));
    else if (call.command == "identifier")
      call.reply.ok(context.config.bundle_id);
    else if (call.command == "bundle_type")
      call.reply.ok(runs_from_app_bundle() ? Json("app") : Json(nullptr));
    else if (call.command == "webshell_version")
      call.reply.ok(std::string(shell_version()));
    else if (call.command == "supports_multiple_windows")
      call.reply.ok(true);
    else
      return false;
    return true;
  };
  return component;
}

}  // namespace webshell::builtins
