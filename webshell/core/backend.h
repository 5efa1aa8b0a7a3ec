// What a backend provides to the backend-neutral core, besides the window operations of
// window.h. Exactly one backend is linked into a program: the WebKitGTK backend, or the
// in-memory test double.
#pragma once

#include <optional>
#include <string>

#include "webshell/base/result.h"
#include "webshell/core/run_event.h"

namespace webshell {
struct Runtime;
}

namespace webshell::backend {

// Called by build_application once the runtime is assembled, before the components' setup.
Result<void> initialize(Runtime& runtime);

// Runs the event loop on the calling thread until the application exits; returns the exit
// code. The backend reports kReady (then runs the setup hook; an error from it ends the
// process with "Failed to setup app: {}"), every exit request and the final kExit through
// detail::notify_run_event, in that order.
int run(Runtime& runtime);

// Posts an exit request to the run loop; false when it cannot be posted.
bool post_exit_request(Runtime& runtime, int code);

// Queues an event for the pages (all, or the one web view with this label) and the
// in-process listeners; returns at once.
void deliver_event(Runtime& runtime, std::optional<std::string> label, std::string event,
                   std::string payload_json);

// Starts the application anew and ends this process with status 0.
[[noreturn]] void relaunch(Runtime& runtime);

}  // namespace webshell::backend

namespace webshell::detail {
// Components first, in registration order, then the run-event callback. Main thread.
void notify_run_event(Runtime& runtime, const RunLoopEvent& event);
// Calls the in-process listeners of the event. Main thread.
void deliver_in_process(Runtime& runtime, const std::string& event,
                        const std::string& payload_json);
}  // namespace webshell::detail
