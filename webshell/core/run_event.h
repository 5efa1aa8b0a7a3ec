#pragma once

namespace webshell {

// Events of the run loop, in the order an application sees them: kReady once; then, for
// each exit request, kExitRequested; kExit once when the loop ends.
struct RunLoopEvent {
  enum class Kind { kReady, kExitRequested, kExit };
  Kind kind = Kind::kReady;
  int exit_code = 0;  // kExitRequested, kExit
};

}  // namespace webshell
