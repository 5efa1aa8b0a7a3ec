/*
 * Dispatches the page's update commands by name through a constant table, and each handler reads
 * the process-wide UpdateState. The status command answers from any window. Retry and restart
 * first check that the caller's window is labelled "main" and otherwise reply with that check's
 * error. Retry starts a cycle on a detached thread only when the status is Error, and it replies
 * ok at once either way. Restart restarts the application only when an update is Ready.
 */
#include "src/updater/update_commands.h"

#include <string>

#include "src/common/spawn.h"
#include "src/updater/update_status.h"
#include "webshell/core/app.h"
#include "webshell/core/command_table.h"

namespace corvale {
namespace {

// The acting commands answer other windows with the guard's error.
bool refused_outside_main(webshell::CommandCall& call) {
  auto main = require_main_window(call.webview);
  if (!main) call.reply.error(main.error().text);
  // True means the call was refused and already answered, so the handler only has to return.
  return !main;
}

}  // namespace

webshell::Result<void> require_main_window(const webshell::WebView& webview) {
  if (webshell::window_label(webshell::host_window(webview)) == "main") return {};
  return webshell::fail(std::string(kNotMainWindowText));
}

namespace {

using UpdateCommand = void (*)(webshell::CommandCall& call, const UpdateOperations& operations);

void status_command(webshell::CommandCall& call, const UpdateOperations&) {
  const UpdateState& state = webshell::lookup_state<UpdateState>(call.app);
  call.reply.ok(update_status_json(get_update_status(state)));
}

void retry_command(webshell::CommandCall& call, const UpdateOperations& operations) {
  if (refused_outside_main(call)) return;
  const UpdateState& state = webshell::lookup_state<UpdateState>(call.app);
  if (std::holds_alternative<UpdateError>(get_update_status(state))) {
    // The closure copies the handle and the operations because the thread outlives this call. If
    // another cycle has started in the meantime, the cycle's own start test turns this one away.
    spawn_detached([app = call.app, operations] { retry_update_check(app, operations); });
  }
  call.reply.ok(nullptr);
}

void restart_command(webshell::CommandCall& call, const UpdateOperations&) {
  if (refused_outside_main(call)) return;
  const UpdateState& state = webshell::lookup_state<UpdateState>(call.app);
  if (std::holds_alternative<UpdateReady>(get_update_status(state))) {
    webshell::restart_application(call.app);
    call.reply.ok(nullptr);
  } else {
    call.reply.error(std::string(kNoUpdateReadyText));
  }
}

constexpr webshell::NamedHandler<UpdateCommand> kUpdateCommands[] = {
    {"desktop_update_status", status_command},
    {"desktop_update_retry", retry_command},
    {"desktop_update_restart", restart_command},
};

}  // namespace

bool handle_invoke(webshell::CommandCall& call, const UpdateOperations& operations) {
  const UpdateCommand* command = webshell::find_handler<UpdateCommand>(kUpdateCommands, call.name);
  if (command == nullptr) return false;
  (*command)(call, operations);
  return true;
}

bool handle_invoke(webshell::CommandCall& call) {
  // This overload builds the component's operations again on every call.
  return handle_invoke(call, component_update_operations());
}

}  // namespace corvale
