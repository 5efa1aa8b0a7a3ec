/*
 * Runs start-up work on a dedicated POSIX thread and reports how it ended, and holds two small
 * start-up rules: which text the start address comes from, and what the run loop does when an exit
 * is requested. run_on_context_thread prepares the thread attributes with the larger stack and
 * hands context_thread_body a job object by pointer. It reads the job's failed flag only after
 * joining the thread, so the flag needs no lock.
 */
#include "src/main/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "src/main/last_url.h"
#include "webshell/base/utf8.h"

namespace corvale {
namespace {

// Lives on the caller's stack. The thread writes failed, and the caller reads it only after
// pthread_join has returned.
struct ContextThreadJob {
  const std::function<void()>* work = nullptr;
  bool failed = false;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextThreadJob*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  // Nothing may escape a thread; a failure is reported here and again by main.
  try {
    (*job->work)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, error.what());
    job->failed = true;
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed\n", kContextThreadName);
    job->failed = true;
  }
  return nullptr;
}

// Destroys the attribute object on every path.
struct ThreadAttributes {
  // valid records whether initialisation succeeded, so the destructor destroys only an initialised
  // attribute object.
  ThreadAttributes() { valid = pthread_attr_init(&attr) == 0; }
  ~ThreadAttributes() {
    if (valid) pthread_attr_destroy(&attr);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t attr{};
  bool valid = false;
};

}  // namespace

std::string start_address_text(const char* environment_value, std::string_view default_url) {
  // A null pointer means the variable is unset. Both that case and invalid UTF-8 fall back to the
  // default address.
  if (environment_value == nullptr || !webshell::utf8::is_valid(environment_value)) {
    return std::string(default_url);
  }
  return environment_value;
}

void handle_run_event(const webshell::ApplicationHandle& app, const webshell::RunLoopEvent& event) {
  if (event.kind == webshell::RunLoopEvent::Kind::kExitRequested) save_last_url(app);
}

webshell::Result<ContextThreadOutcome> run_on_context_thread(const std::function<void()>& work) {
  ThreadAttributes attributes;
  if (!attributes.valid) return webshell::fail("cannot initialise thread attributes");
  // pthread functions return the error number instead of setting errno, so strerror takes the
  // returned value.
  if (int error = pthread_attr_setstacksize(&attributes.attr, CONTEXT_THREAD_STACK); error != 0) {
    return webshell::fail(std::strerror(error));
  }
  ContextThreadJob job{&work};
  pthread_t thread{};
  if (int error = pthread_create(&thread, &attributes.attr, context_thread_body, &job);
      error != 0) {
    return webshell::fail(std::strerror(error));
  }
  // The join blocks until work has returned, which keeps job and work, both owned by this frame,
  // alive for the whole run.
  pthread_join(thread, nullptr);
  return job.failed ? ContextThreadOutcome::kFailed : ContextThreadOutcome::kFinished;
}

}  // namespace corvale
