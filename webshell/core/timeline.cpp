#include "webshell/core/timeline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace webshell::detail {
namespace {

bool read_switch() {
  const char* value = std::getenv("WEBSHELL_STARTUP_TIMELINE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

// Read before main runs, so that a mark pays for no guarded first use and the value at exec is
// what counts.
extern const bool timeline_enabled = read_switch();

void write_timeline_mark(const char* step) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // One write per line, so that marks from several threads never interleave.
  std::fprintf(stderr, "[timeline] %lld.%06ld %s\n", static_cast<long long>(now.tv_sec),
               now.tv_nsec / 1000, step);
}

}  // namespace webshell::detail
