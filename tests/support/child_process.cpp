/*
 * Spawns a program in its own process group with standard output and error on pipes. Two reader
 * threads append each pipe into a string, both guarded by one mutex. Waiting for exit polls
 * waitpid and caches the status, then waits a bounded time for both readers to reach end of file
 * so the captured text is complete. The destructor kills the whole group when needed and joins the
 * readers.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/support/load_allowance.h"

extern char** environ;

namespace corvale::testing {

struct ChildProcess::Impl {
  pid_t pid = -1;
  std::optional<int> status;
  mutable std::mutex mutex;
  std::condition_variable closed;
  // Counts the reader threads not yet at end of file; wait_for_exit waits for it to reach zero.
  int open_pipes = 2;
  std::string out;
  std::string err;
  std::thread out_reader;
  std::thread err_reader;
};

namespace {

void read_all(int fd, std::string* target, ChildProcess::Impl* impl) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried. End of file or any other error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(impl->mutex);
    target->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  std::lock_guard lock(impl->mutex);
  --impl->open_pipes;
  impl->closed.notify_all();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env)
    : impl_(std::make_unique<Impl>()) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Entries without '=' are dropped, and a later duplicate key overwrites an earlier one.
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    if (value) {
      merged[key] = *value;
    } else {
      // nullopt removes the variable; a key not in the environment is simply ignored.
      merged.erase(key);
    }
  }
  std::vector<std::string> env_strings;
  // The merged map is sorted by key, so the child's environment is ordered by name.
  for (const auto& [key, value] : merged) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps every pipe end out of the exec'd child except the two dup2 copies, which do
  // not carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::abort();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that the whole tree (web processes included) can be ended.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its group id, so kill(-pid) reaches it and its descendants.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawn(&impl_->pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its write ends, so readers see end of file once the child and every process
  // that inherited the ends have closed them.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    // posix_spawn returns the error number instead of setting errno.
    std::fprintf(stderr, "cannot start %s: %d\n", program.c_str(), rc);
    std::abort();
  }
  impl_->out_reader = std::thread(read_all, out_pipe[0], &impl_->out, impl_.get());
  impl_->err_reader = std::thread(read_all, err_pipe[0], &impl_->err, impl_.get());
}

ChildProcess::~ChildProcess() {
  if (!impl_->status) {
    // A negative pid signals the whole group.
    kill(-impl_->pid, SIGKILL);
    wait_for_exit(std::chrono::seconds(10));
  }
  // Helper processes of the child may hold the pipes open; end the group first.
  kill(-impl_->pid, SIGKILL);
  impl_->out_reader.join();
  impl_->err_reader.join();
}

pid_t ChildProcess::pid() const {
  return impl_->pid;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (impl_->status) return impl_->status;
  // A program's exit order takes longer on a busy machine; a check that it keeps running only
  // waits longer for nothing.
  auto deadline = std::chrono::steady_clock::now() + with_load_allowance(timeout);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(impl_->pid, &status, WNOHANG);
    if (r == impl_->pid) {
      // A normal exit gives its code; a signal gives 128 plus its number, so SIGKILL (9) gives
      // 137.
      impl_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // What the child wrote before it ended must be readable once its exit is known; a
      // helper process that inherited the pipes may keep them open, hence the bound.
      std::unique_lock lock(impl_->mutex);
      impl_->closed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return impl_->open_pipes == 0; });
      return impl_->status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::signal(int signo) const {
  // Signals only the child itself, not its group.
  kill(impl_->pid, signo);
}

std::string ChildProcess::stdout_text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->out;
}

std::string ChildProcess::stderr_text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->err;
}

bool ChildProcess::wait_for_stderr(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + with_load_allowance(timeout);
  for (;;) {
    // Copies the whole stderr text under the lock on each poll, every 10 ms.
    if (stderr_text().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace corvale::testing
