// Runs a piece of test code in a forked child, so that a call that blocks (on a FIFO) or a
// process that is killed half-way (SIGKILL while writing) cannot take the test down with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace corvale::testing {

// The child's exit status (128 + signal for a signal), or none when it was still running after
// the timeout (it is then killed).
std::optional<int> run_in_child(const std::function<int()>& body,
                                std::chrono::milliseconds timeout);

// Starts the body in a child and returns its pid; the caller waits for it (wait_child).
pid_t start_child(const std::function<int()>& body);
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout);

// Mounts a tmpfs of this size on `dir` in a mount namespace of the calling (child) process
// alone: false when the system does not allow it.
bool mount_private_tmpfs(const char* dir, const char* size);

}  // namespace corvale::testing
