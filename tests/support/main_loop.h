// Bounded spinning of the default GLib main context, for tests that drive a real window.
#pragma once

#include <chrono>
#include <functional>

namespace corvale::testing {

// Iterates the default main context until done() is true or the timeout passes; answers
// whether done() became true. The timeout gets the load allowance (load_allowance.h).
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Iterates the default main context for this long.
void spin_for(std::chrono::milliseconds duration);

}  // namespace corvale::testing
