#include "tests/support/main_loop.h"

#include <glib.h>

#include <thread>

namespace corvale::testing {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    bool dispatched = false;
    while (g_main_context_iteration(nullptr, FALSE)) dispatched = true;
    if (!dispatched) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void spin_for(std::chrono::milliseconds duration) {
  spin_until([] { return false; }, duration);
}

}  // namespace corvale::testing
