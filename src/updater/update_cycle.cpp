/*
 * Runs one update cycle as a blocking sequence. begin_cycle moves the status from Idle or Error to
 * Checking, and the check, download and install steps follow, each outcome stored with
 * set_update_status. A failed or empty check returns the status to Idle. A failed download or
 * install ends in Error with the offered version, and success ends in Ready. The install runs on a
 * worker thread that the cycle joins. The loop and retry entry points differ only in when they run
 * a cycle and which operations they pass.
 */
#include "src/updater/update_cycle.h"

#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include "src/common/failure_line.h"
#include "src/updater/update_status.h"
#include "webshell/core/app.h"

namespace corvale {
namespace {

// Step 1: test and set under one lock, the Checking event sent while it is held.
bool begin_cycle(const webshell::ApplicationHandle& app) {
  UpdateState& state = webshell::lookup_state<UpdateState>(app);
  std::lock_guard lock(state.mutex);
  // Checking, Downloading and Ready all refuse to start: a running cycle or an update already
  // waiting for restart blocks a new one.
  bool may_start = std::holds_alternative<UpdateIdle>(state.status) ||
                   std::holds_alternative<UpdateError>(state.status);
  if (!may_start) return false;
  state.status = UpdateChecking{};
  emit_update_status(app, state.status);
  return true;
}

void sleep_whole_seconds(std::chrono::seconds duration) {
  // sleep_for resumes after a signal for the time that remains.
  std::this_thread::sleep_for(duration);
}

}  // namespace

webshell::Result<void> install_downloaded_update(PendingUpdate update, DownloadedPackage package) {
  // The packaged_task stores any exception that install throws in the future, where result.get()
  // rethrows it after the join.
  std::packaged_task<webshell::Result<void>()> task(
      [update = std::move(update), package = std::move(package)]() mutable {
        auto installed = update.install(std::move(package));
        // Resetting update drops both closures, and with them the worker's share of the update
        // object.
        update = PendingUpdate{};  // released before the result is handed back
        return installed;
      });
  auto result = task.get_future();
  std::thread worker;
  try {
    worker = std::thread(std::move(task));
  } catch (const std::system_error& error) {
    fatal_stop("failed to spawn thread", error.code().message());
  }
  // The join comes before get, so the worker has finished. A std::thread that is destroyed while
  // still joinable would terminate the program.
  worker.join();
  try {
    return result.get();
  } catch (const std::exception& error) {
    return webshell::fail(std::string("the install task ended abnormally: ") + error.what());
  } catch (...) {
    return webshell::fail("the install task ended abnormally");
  }
}

void run_update_check(webshell::ApplicationHandle app, const UpdateOperations& operations) {
  if (!begin_cycle(app)) return;

  // A missing check operation is treated like a failed check: it is logged and the status returns
  // to Idle.
  auto offered = operations.check ? operations.check(app, UPDATE_CHECK_TIMEOUT)
                                  : webshell::fail("no update component");
  if (!offered) {
    log_failure("update check failed: {}", {offered.error().text});
    set_update_status(app, UpdateIdle{});
    return;
  }
  if (!offered->has_value()) {
    set_update_status(app, UpdateIdle{});
    return;
  }
  PendingUpdate update = std::move(**offered);
  // The version is copied here because update is moved into the install later, and finish_failed
  // and Ready still need it.
  std::string version = update.version;
  set_update_status(app, UpdateDownloading{version});

  // Captures version by reference; the lambda is used only within this call.
  auto finish_failed = [&](const std::string& text) {
    log_failure("update {} failed: {}", {version, text});
    set_update_status(app, UpdateError{version});
  };
  auto package = update.download ? update.download(UPDATE_DOWNLOAD_TIMEOUT)
                                 : webshell::fail("the update cannot be downloaded");
  if (!package) return finish_failed(package.error().text);
  auto installed = install_downloaded_update(std::move(update), std::move(*package));
  if (!installed) return finish_failed(installed.error().text);
  set_update_status(app, UpdateReady{version});
}

void run_update_check(webshell::ApplicationHandle app) {
  run_update_check(std::move(app), component_update_operations());
}

void update_check_loop(webshell::ApplicationHandle app, const UpdateOperations& operations,
                       const Sleeper& sleep) {
  // Leftovers are removed once, before the first delay, and never again inside the loop.
  if (operations.remove_leftovers) operations.remove_leftovers(app);
  sleep(UPDATE_FIRST_DELAY);
  while (true) {
    // run_update_check takes its handle by value, so each cycle gets a clone while the loop keeps
    // the original.
    run_update_check(webshell::clone_handle(app), operations);
    sleep(UPDATE_INTERVAL);
  }
}

void update_check_loop(webshell::ApplicationHandle app) {
  update_check_loop(std::move(app), component_update_operations(), sleep_whole_seconds);
}

void retry_update_check(webshell::ApplicationHandle app, const UpdateOperations& operations) {
  run_update_check(std::move(app), operations);
}

void retry_update_check(webshell::ApplicationHandle app) {
  retry_update_check(std::move(app), component_update_operations());
}

}  // namespace corvale
