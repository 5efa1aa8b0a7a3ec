/*
 * Runs work on a detached pthread: the function is boxed on the heap, and run_work takes ownership
 * and frees it after the call. spawn_detached releases the box only once pthread_create has
 * succeeded.
 */
#include "src/common/spawn.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "src/common/failure_line.h"

namespace corvale {
namespace {

void* run_work(void* arg) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  (*work)();
  return nullptr;
}

}  // namespace

void spawn_detached(std::function<void()> work) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread{};
  int error = pthread_create(&thread, nullptr, run_work, boxed.get());
  if (error != 0) fatal_stop("failed to spawn thread", std::strerror(error));
  boxed.release();
  pthread_detach(thread);
}

}  // namespace corvale
