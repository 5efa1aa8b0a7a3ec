// Components: pieces of the shell that take part in the application from its start, offer
// page commands ("plugin:<name>|<command>"), inject page scripts and follow events.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "webshell/base/json.h"
#include "webshell/base/result.h"
#include "webshell/core/command.h"
#include "webshell/core/run_event.h"
#include "webshell/core/window.h"

namespace webshell {

struct Component {
  std::string name;
  // Called once by build_application, in registration order, with the component's entry of
  // `plugin_settings` (null when there is none). An error makes building fail.
  std::function<Result<void>(const ApplicationHandle&, const Json& settings)> setup;
  // Commands named "plugin:<name>|...": false when the component has no such command.
  CommandHandler invoke;
  // Scripts run in the top frame of every page, after the bridge script, each a function
  // expression of one argument: a function that answers whether the access policy admits
  // `page_script_command` for the page (decided by the host for each document it shows).
  std::vector<std::string> page_scripts;
  std::string page_script_command;
  std::function<void(const ApplicationHandle&, const RunLoopEvent&)> on_run_event;
  // After a window exists and before it is first shown.
  std::function<void(const ApplicationHandle&, const WebWindow&)> on_window_created;
  std::function<void(const ApplicationHandle&, const WebWindow&, const NativeWindowEvent&)>
      on_window_event;
};

}  // namespace webshell
