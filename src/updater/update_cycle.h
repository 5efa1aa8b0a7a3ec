// The update cycle: ask the feed, download and verify the package, install it, and report
// every step through UpdateState. Cycles run as plain blocking sequences on the thread that
// wants them (the periodic thread, a retry thread), never on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/updater/update_component.h"
#include "webshell/base/result.h"
#include "webshell/core/app_handle.h"

namespace corvale {

inline constexpr std::chrono::seconds UPDATE_FIRST_DELAY{15};
inline constexpr std::chrono::seconds UPDATE_INTERVAL{14400};
inline constexpr std::chrono::seconds UPDATE_CHECK_TIMEOUT{30};
inline constexpr std::chrono::seconds UPDATE_DOWNLOAD_TIMEOUT{600};

using webshell::components::DownloadedPackage;

// An update the feed offers, with what the cycle may do with it.
struct PendingUpdate {
  std::string version;  // canonical semantic-version text
  // The whole package on disk within the time-out, returned only after its signature verified.
  std::function<webshell::Result<DownloadedPackage>(std::chrono::seconds)> download;
  // Puts the new bundle in place; blocks.
  std::function<webshell::Result<void>(DownloadedPackage)> install;
};

// The update component's operations as the cycle uses them; tests put their own in.
struct UpdateOperations {
  // Builds the checker with the request time-out and asks the feed: the newer update, none,
  // or the error of either step.
  std::function<webshell::Result<std::optional<PendingUpdate>>(const webshell::ApplicationHandle&,
                                                               std::chrono::seconds)>
      check;
  // Removes what installs killed in earlier runs left beside the bundle.
  std::function<void(const webshell::ApplicationHandle&)> remove_leftovers;
};

// The update component of this program, with the settings it was registered with.
UpdateOperations component_update_operations();

// One cycle to completion on the calling thread. Two cycles never overlap: a cycle starts
// only from Idle or Error, tested and set under the UpdateState lock.
void run_update_check(webshell::ApplicationHandle app);
void run_update_check(webshell::ApplicationHandle app, const UpdateOperations& operations);

// Runs the install on a worker thread while the cycle waits; an install that ends
// abnormally is reported as an error. A worker that cannot be started stops the program with
// "failed to spawn thread: {}".
webshell::Result<void> install_downloaded_update(PendingUpdate update, DownloadedPackage package);

using Sleeper = std::function<void(std::chrono::seconds)>;

// The periodic update thread: removes leftovers of killed installs, then UPDATE_FIRST_DELAY,
// then a cycle, then UPDATE_INTERVAL after each cycle ended, forever.
[[noreturn]] void update_check_loop(webshell::ApplicationHandle app);
[[noreturn]] void update_check_loop(webshell::ApplicationHandle app,
                                    const UpdateOperations& operations, const Sleeper& sleep);

// A retry thread: one cycle with the handle it was given.
void retry_update_check(webshell::ApplicationHandle app);
void retry_update_check(webshell::ApplicationHandle app, const UpdateOperations& operations);

}  // namespace corvale
