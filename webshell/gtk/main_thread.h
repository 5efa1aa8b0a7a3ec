// Running work on the main thread, the only thread that touches GTK and WebKit.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "webshell/core/runtime.h"

namespace webshell::gtk {

bool on_main_thread(const Runtime& runtime);

// Queues the task for the main loop and returns at once; false (task dropped) when the
// backend is not set up or its run loop has ended.
bool post(Runtime& runtime, std::function<void()> task);

namespace detail {
template <class R>
struct Slot {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<R> value;
  bool done = false;
  void finish(std::optional<R> result) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      value = std::move(result);
      done = true;
    }
    done_cv.notify_all();
  }
};
// Settles the slot empty when the task is dropped without running.
template <class R>
struct SlotCloser {
  explicit SlotCloser(std::shared_ptr<Slot<R>> s) : slot(std::move(s)) {}
  SlotCloser(const SlotCloser&) = delete;
  SlotCloser& operator=(const SlotCloser&) = delete;
  ~SlotCloser() { slot->finish(std::nullopt); }
  std::shared_ptr<Slot<R>> slot;
};
}  // namespace detail

// Runs f on the main thread and answers its result: directly when called there, else through
// the main loop, waiting for it. Nothing when the main loop can no longer run it. The caller
// must not hold a lock that the main thread may need.
template <class F>
auto call_on_main(Runtime& runtime, F f) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread(runtime)) return f();
  auto slot = std::make_shared<detail::Slot<R>>();
  auto closer = std::make_shared<detail::SlotCloser<R>>(slot);
  bool posted = post(runtime, [closer, f = std::move(f)]() mutable { closer->slot->finish(f()); });
  if (!posted) return std::nullopt;
  closer.reset();
  std::unique_lock lock(slot->mutex);
  slot->done_cv.wait(lock, [&] { return slot->done; });
  return std::move(slot->value);
}

}  // namespace webshell::gtk
