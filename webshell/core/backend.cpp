/*
 * Shared, non-virtual half of every backend: run() resets the exit state, opens the loop, posts
 * start, runs the loop, then sends kExit and lets the backend finish. Exit requests and events are
 * posted as tasks that hold only a weak pointer to the runtime, so a task that runs after the
 * runtime is gone does nothing. handle_exit_request takes the first request of a run and drops the
 * rest.
 */
#include "webshell/core/backend.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "webshell/core/exit_status.h"
#include "webshell/core/runtime.h"
#include "webshell/core/timeline.h"

namespace webshell {

Backend::~Backend() = default;

Result<void> Backend::initialize(Runtime& runtime) {
  return do_initialize(runtime);
}

int Backend::run(Runtime& runtime) {
  // Reset on every run so that an exit taken in an earlier run does not end this one at once.
  running_ = true;
  exiting_ = false;
  exit_code_ = 0;
  do_open_loop(runtime);
  std::weak_ptr<Runtime> weak = runtime.weak_self;
  // start is posted rather than called, so kReady and the setup hook run inside the loop once it
  // spins; do_open_loop above makes the task wait for it.
  do_post(runtime, [weak] {
    if (auto owner = weak.lock()) owner->backend->start(*owner);
  });
  do_run_loop(runtime);
  running_ = false;
  // The code is the one from the taken exit request, or 0 when the loop ended without one.
  detail::notify_run_event(runtime, RunLoopEvent{RunLoopEvent::Kind::kExit, exit_code_});
  do_finish(runtime);
  return exit_code_;
}

void Backend::start(Runtime& runtime) {
  timeline_mark("run loop ready");
  detail::notify_run_event(runtime, RunLoopEvent{RunLoopEvent::Kind::kReady, 0});
  do_ready(runtime);
  if (!runtime.setup_hook) return;
  auto done = runtime.setup_hook(runtime.self());
  // A failed setup hook ends the process with kFatalExitStatus; the flush gets the message out
  // before exit.
  if (!done) {
    std::fprintf(stderr, "Failed to setup app: %s\n", done.error().text.c_str());
    std::fflush(nullptr);
    std::exit(kFatalExitStatus);
  }
}

bool Backend::post_exit_request(Runtime& runtime, int code) {
  std::weak_ptr<Runtime> weak = runtime.weak_self;
  return do_post_exit_request(runtime, code, [weak, code] {
    if (auto owner = weak.lock()) owner->backend->handle_exit_request(*owner, code);
  });
}

void Backend::handle_exit_request(Runtime& runtime, int code) {
  // With requests for codes 3 and 5 queued, the first sets exiting_ and code 3; the second returns
  // here.
  if (!running_ || exiting_) return;
  detail::notify_run_event(runtime, RunLoopEvent{RunLoopEvent::Kind::kExitRequested, code});
  // A component may have asked to exit again meanwhile; that one was taken.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  do_stop(runtime);
}

void Backend::deliver_event(Runtime& runtime, std::optional<std::string> label, std::string event,
                            Json payload) {
  std::weak_ptr<Runtime> weak = runtime.weak_self;
  do_post(runtime,
          [weak, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
            std::shared_ptr<Runtime> owner = weak.lock();
            if (!owner) return;
            // In-process listeners first, then the pages, both on the loop's thread; if do_post
            // drops the task, the event is lost without notice.
            detail::deliver_in_process(*owner, event, payload);
            owner->backend->do_deliver_to_pages(*owner, label, event, payload);
          });
}

void Backend::relaunch(Runtime& runtime) {
  std::fflush(nullptr);
  do_relaunch(runtime);
  // Reached only if a backend's do_relaunch returns after all.
  std::abort();  // a backend's relaunch never returns
}

void detail::notify_window_event(Runtime& runtime, const WebWindow& window,
                                 std::span<const WindowListener> listeners,
                                 const NativeWindowEvent& event) {
  // Empty listeners are skipped; the components follow the window's listeners.
  for (const WindowListener& listener : listeners) {
    if (listener) listener(event);
  }
  ApplicationHandle handle = runtime.self();
  for (const Component& component : runtime.components) {
    if (component.on_window_event) component.on_window_event(handle, window, event);
  }
}

}  // namespace webshell
