/*
 * Forks a child to run a test body and waits for it with a deadline, turning how it ended into an
 * exit code. start_child and wait_child are separate so that a caller can act on the child between
 * them, for example to kill it; run_in_child chains the two. mount_private_tmpfs is meant to run
 * inside such a child, since it changes the calling process's mount namespace.
 */
#include "tests/webshell/statefile/child_run.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace corvale::testing {

pid_t start_child(const std::function<int()>& body) {
  // Flushing stdio buffers before fork keeps pending output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // 99 stays the exit code when the body throws.
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    // _Exit ends the child without running atexit handlers or static destructors, which belong to
    // the parent's test state.
    std::_Exit(code);
  }
  return pid;
}

std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A death by signal maps to 128 + the signal number, as a shell reports it: SIGKILL (9)
      // gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return std::nullopt;
    }
    // On timeout the child is killed and then reaped, so it does not linger as a zombie.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<int> run_in_child(const std::function<int()>& body,
                                std::chrono::milliseconds timeout) {
  return wait_child(start_child(body), timeout);
}

bool mount_private_tmpfs(const char* dir, const char* size) {
  // unshare gives this process its own mount namespace. It fails without the needed privilege, and
  // callers treat that failure as a reason to skip.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Keep the mount from reaching the parent's namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // For a size of "1m" the options are "size=1m".
  std::string options = std::string("size=") + size;
  return ::mount("tmpfs", dir, "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace corvale::testing
