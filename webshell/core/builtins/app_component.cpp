// "plugin:app|...": what the application is.
#include <filesystem>
#include <string>

#include "webshell/core/app.h"
#include "webshell/core/app_bundle.h"
#include "webshell/core/builtins/builtins.h"
#include "webshell/core/builtins/parts.h"
#include "webshell/core/command_table.h"

namespace webshell::builtins {
namespace {

using AppCommand = void (*)(CommandCall& call, const AppContext& context);

// Maps each "plugin:app" command name to its handler; find_handler looks up call.command here.
constexpr NamedHandler<AppCommand> kAppCommands[] = {
    {"name",
     [](CommandCall& call, const AppContext& context) {
       call.reply.ok(context.package_identity.display_name);
     }},
    {"version",
     [](CommandCall& call, const AppContext& context) {
       call.reply.ok(semver::to_string(context.package_identity.version));
     }},
    {"identifier",
     [](CommandCall& call, const AppContext& context) { call.reply.ok(context.config.bundle_id); }},
    {"bundle_type",
     [](CommandCall& call, const AppContext&) {
       // A null bundle_type tells the page that the executable did not start from an application
       // bundle.
       call.reply.ok(runs_from_app_bundle() ? Json("app") : Json(nullptr));
     }},
    {"webshell_version",
     [](CommandCall& call, const AppContext&) { call.reply.ok(std::string(shell_version())); }},
    {"supports_multiple_windows",
     [](CommandCall& call, const AppContext&) { call.reply.ok(true); }},
};

}  // namespace

Component app_component() {
  Component component;
  component.name = "app";
  component.invoke = [](CommandCall& call) {
    // An unknown name answers false ("not handled"), so the page's call fails as not found instead
    // of getting an answer.
    const AppCommand* command = find_handler<AppCommand>(kAppCommands, call.command);
    if (command == nullptr) return false;
    (*command)(call, app_context(call.app));
    return true;
  };
  return component;
}

}  // namespace webshell::builtins
