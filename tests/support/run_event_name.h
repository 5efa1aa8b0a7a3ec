// A run event as the tests' logs write it: "ready", "exit-requested 7", "exit 7".
#pragma once

#include <string>

#include "webshell/core/run_event.h"

namespace corvale::testing {

inline std::string run_event_name(const webshell::RunLoopEvent& e) {
  switch (e.kind) {
    case webshell::RunLoopEvent::Kind::kReady:
      return "ready";
    case webshell::RunLoopEvent::Kind::kExitRequested:
      return "exit-requested " + std::to_string(e.exit_code);
    case webshell::RunLoopEvent::Kind::kExit:
      return "exit " + std::to_string(e.exit_code);
  }
  return "?";
}

}  // namespace corvale::testing
