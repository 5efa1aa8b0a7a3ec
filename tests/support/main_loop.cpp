/*
 * Pumps GLib's default main context until a condition holds or a deadline passes. When no events
 * are pending it sleeps briefly so the loop does not busy-spin.
 */
#include "tests/support/main_loop.h"

#include <glib.h>

#include <thread>

#include "tests/support/load_allowance.h"

namespace corvale::testing {

namespace {

bool spin_until_deadline(const std::function<bool()>& done,
                         std::chrono::steady_clock::time_point deadline) {
  while (!done()) {
    // At the deadline done() is checked once more, so a condition that came true during the last
    // sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    bool dispatched = false;
    while (g_main_context_iteration(nullptr, FALSE)) dispatched = true;
    if (!dispatched) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return spin_until_deadline(done, std::chrono::steady_clock::now() + with_load_allowance(timeout));
}

void spin_for(std::chrono::milliseconds duration) {
  spin_until_deadline([] { return false; }, std::chrono::steady_clock::now() + duration);
}

}  // namespace corvale::testing
