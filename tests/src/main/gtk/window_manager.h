// A window manager (openbox) on the test's display, for what only a window manager does
// (full screen). Ended with the object.
#pragma once

#include <chrono>

#include "tests/support/child_process.h"

namespace corvale::testing {

class WindowManager {
 public:
  WindowManager();
  // Spins the main loop until the window manager says it handles full-screen requests.
  bool wait_until_running(std::chrono::milliseconds timeout);

 private:
  ChildProcess process_;
};

}  // namespace corvale::testing
