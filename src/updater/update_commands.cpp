#include "src/updater/update_commands.h"

#include <string>

#include "src/common/spawn.h"
#include "src/updater/update_status.h"
#include "webshell/core/app.h"

namespace corvale {
namespace {

enum class Command { kNone, kStatus, kRetry, kRestart };

Command match(std::string_view name) {
  switch (name.size()) {
    case 20:
      return name == "desktop_update_retry" ? Command::kRetry : Command::kNone;
    case 21:
      return name == "desktop_update_status" ? Command::kStatus : Command::kNone;
    case 22:
      return name == "desktop_update_restart" ? Command::kRestart : Command::kNone;
    default:
      return Command::kNone;
  }
}

// The acting commands answer other windows with the guard's error.
bool refused_outside_main(webshell::CommandCall& call) {
  auto main = require_main_window(call.webview);
  if (!main) call.reply.error(main.error().text);
  return !main;
}

}  // namespace

webshell::Result<void> require_main_window(const webshell::WebView& webview) {
  if (webshell::window_label(webshell::host_window(webview)) == "main") return {};
  return webshell::fail(std::string(NOT_MAIN_WINDOW_TEXT));
}

bool handle_invoke(webshell::CommandCall& call, const UpdateOperations& operations) {
  switch (match(call.name)) {
    case Command::kNone:
      return false;
    case Command::kStatus: {
      const UpdateState& state = webshell::lookup_state<UpdateState>(call.app);
      call.reply.ok(update_status_json(get_update_status(state)));
      return true;
    }
    case Command::kRetry: {
      if (refused_outside_main(call)) return true;
      const UpdateState& state = webshell::lookup_state<UpdateState>(call.app);
      if (std::holds_alternative<UpdateError>(get_update_status(state))) {
        spawn_detached([app = call.app, operations] { retry_update_check(app, operations); });
      }
      call.reply.ok(nullptr);
      return true;
    }
    case Command::kRestart: {
      if (refused_outside_main(call)) return true;
      const UpdateState& state = webshell::lookup_state<UpdateState>(call.app);
      if (std::holds_alternative<UpdateReady>(get_update_status(state))) {
        webshell::restart_application(call.app);
        call.reply.ok(nullptr);
      } else {
        call.reply.error(std::string(NO_UPDATE_READY_TEXT));
      }
      return true;
    }
  }
  return false;
}

bool handle_invoke(webshell::CommandCall& call) {
  return handle_invoke(call, component_update_operations());
}

}  // namespace corvale
