// A start-up timeline for benchmarks: with WEBSHELL_STARTUP_TIMELINE=1 in the environment each
// mark writes "[timeline] <CLOCK_MONOTONIC seconds> <step>" to standard error. The variable is
// read once; when it is off a mark costs one load and one branch.
#pragma once

namespace webshell {

namespace detail {
// Set from the environment before main runs.
extern const bool timeline_enabled;
void write_timeline_mark(const char* step);
}  // namespace detail

// `step` is a fixed text such as "toolkit ready".
inline void timeline_mark(const char* step) {
  if (detail::timeline_enabled) detail::write_timeline_mark(step);
}

}  // namespace webshell
