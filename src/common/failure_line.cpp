/*
 * Builds and writes failure lines on standard error: fill_pattern puts arguments into "{}"
 * placeholders, print_failure_line adds LOG_PREFIX and a line feed, and fatal_stop writes an
 * unprefixed "message: description" line then exits at once. All output goes through one loop that
 * retries on EINTR and stops silently on any other error.
 */
#include "src/common/failure_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "webshell/core/exit_status.h"

namespace corvale {
namespace {

// One write per line, so lines of several threads never interleave.
void write_all_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A partial write continues from the first byte not yet written.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string fill_pattern(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  while (true) {
    std::size_t at = pattern.find("{}");
    // Placeholders left after the arguments run out stay literal, and extra arguments are ignored:
    // "a {} b {}" with {"x"} gives "a x b {}".
    if (at == std::string_view::npos || next == args.end()) break;
    out.append(pattern.substr(0, at)).append(*next++);
    pattern.remove_prefix(at + 2);
  }
  out.append(pattern);
  return out;
}

void print_failure_line(std::string_view text) {
  std::string line;
  line.reserve(LOG_PREFIX.size() + text.size() + 1);
  line.append(LOG_PREFIX).append(text).push_back('\n');
  write_all_stderr(line);
}

void fatal_stop(std::string_view message, std::string_view description) {
  std::string line(message);
  line.append(": ").append(description).push_back('\n');
  // _Exit runs no atexit handlers and flushes nothing, so stdio streams are flushed here, before
  // the raw write.
  std::fflush(nullptr);
  write_all_stderr(line);
  std::_Exit(webshell::kFatalExitStatus);
}

}  // namespace corvale
