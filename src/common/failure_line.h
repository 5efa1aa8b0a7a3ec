// Failure lines: one line on standard error, "[corvale] ", the operation's words and the
// error's text. There are no log files and no levels.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvale {

inline constexpr std::string_view LOG_PREFIX = "[corvale] ";

// Writes LOG_PREFIX, the text and a line feed to standard error in one write.
void print_failure_line(std::string_view text);

// The pattern with each "{}" replaced by the next argument, in order.
std::string fill_pattern(std::string_view pattern, std::initializer_list<std::string_view> args);

// A failure line from a pattern such as "update {} failed: {}".
inline void log_failure(std::string_view pattern, std::initializer_list<std::string_view> args) {
  print_failure_line(fill_pattern(pattern, args));
}

// A fatal start-up stop: the message, ": ", the error's description, then exit status 101
// (webshell::kFatalExitStatus).
[[noreturn]] void fatal_stop(std::string_view message, std::string_view description);

}  // namespace corvale
