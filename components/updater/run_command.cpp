/*
 * Runs a program found through PATH with the given arguments and the current environment, without
 * a shell, and returns its exit status. Waits interrupted by a signal are retried. A failed spawn,
 * a failed wait or an end by signal becomes an error.
 */
#include "components/updater/run_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace webshell::components {

Result<int> run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers, and the strings outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (err != 0) return fail("could not run " + argv[0] + ": " + std::strerror(err));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("could not wait for " + argv[0] + ": " + std::strerror(errno));
  }
  if (!WIFEXITED(status)) return fail(argv[0] + " ended abnormally");
  return WEXITSTATUS(status);
}

}  // namespace webshell::components
