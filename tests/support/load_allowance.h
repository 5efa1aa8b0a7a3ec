// Room for a busy machine in the tests' waits for something to happen.
#pragma once

#include <chrono>

namespace corvale::testing {

// A wait for a condition that should come true ends as soon as it does, so its bound only
// decides how long a failing test takes. A page load that takes a second on a quiet machine
// can take twenty under `ctest -j16` on eight busy cores; the bounds the tests name are what a
// quiet machine needs, and every wait for a condition gets this many times as long
// (CORVALE_TEST_WAIT_FACTOR, default 4). Waits that must pass without something happening are
// not stretched.
std::chrono::milliseconds with_load_allowance(std::chrono::milliseconds timeout);

}  // namespace corvale::testing
