// Plain detached threads with the platform's default stack size. A thread that cannot be
// started stops the program: the work it was meant to do has no other home.
#pragma once

#include <functional>

namespace corvale {

// Starts work on a new detached thread; on failure writes "failed to spawn thread: {}" with
// the system's error and ends the process with status 101.
void spawn_detached(std::function<void()> work);

}  // namespace corvale
