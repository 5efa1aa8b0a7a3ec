// A child process with captured standard output and error, killed when the test ends.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvale::testing {

class ChildProcess {
 public:
  // Starts the program with the arguments (after argv[0]) in the current environment,
  // changed by `env` (a value of std::nullopt removes the variable).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;
  // The exit status (128 + signal number for a signal), or nothing when the process is still
  // running when the timeout (with the load allowance) passes.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  void signal(int signo) const;
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until standard error contains the text, at most the timeout.
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvale::testing
