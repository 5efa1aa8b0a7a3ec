// Update operations for cycle tests: a scripted feed answer, download and install, with
// the calls recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "src/updater/update_cycle.h"

namespace corvale::testing {

// Scripted answers are read by the callbacks from operations(). Those callbacks capture this, so
// the FakeUpdates must outlive them.
struct FakeUpdates {
  // What the feed answers: an error text, nothing newer (empty version), or a version.
  std::optional<std::string> check_error;
  // Used only when check_error is unset. Empty means nothing newer is offered.
  std::string offered_version;
  std::optional<std::string> download_error;
  std::optional<std::string> install_error;
  bool install_throws = false;
  // While set, check waits until release() is called.
  bool hold_check = false;

  // Counters kept atomic because the calls may run on other threads.
  std::atomic<int> checks{0};
  std::atomic<int> leftover_removals{0};
  std::chrono::seconds check_timeout{0};
  std::chrono::seconds download_timeout{0};
  // Records the thread that install ran on.
  std::thread::id install_thread;
  std::vector<std::size_t> installed_sizes;

  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool check_entered = false;

  // Sets the flag under the lock and then notifies, so a held check wakes and sees it.
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  // Returns false if no check started within the timeout.
  bool wait_until_check_entered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return check_entered; });
  }

  UpdateOperations operations() {
    UpdateOperations ops;
    ops.check =
        [this](const webshell::ApplicationHandle&,
               std::chrono::seconds timeout) -> webshell::Result<std::optional<PendingUpdate>> {
      // Counts and records the timeout before any hold, so a held check is already counted.
      ++checks;
      check_timeout = timeout;
      {
        std::unique_lock lock(mutex);
        check_entered = true;
        changed.notify_all();
        // Holds for at most 10 s, even if release() is never called.
        if (hold_check) changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
      }
      // An error takes precedence over any offered version.
      if (check_error) return webshell::fail(*check_error);
      if (offered_version.empty()) return std::optional<PendingUpdate>();
      PendingUpdate update;
      update.version = offered_version;
      update.download = [this](std::chrono::seconds limit) -> webshell::Result<DownloadedPackage> {
        download_timeout = limit;
        if (download_error) return webshell::fail(*download_error);
        // The download builds a package with three appended bytes.
        auto package = DownloadedPackage::create({});
        if (!package) return std::unexpected(package.error());
        const std::uint8_t bytes[] = {1, 2, 3};
        if (auto written = package->append(bytes); !written)
          return std::unexpected(written.error());
        return package;
      };
      update.install = [this](DownloadedPackage package) -> webshell::Result<void> {
        install_thread = std::this_thread::get_id();
        installed_sizes.push_back(package.size());
        // The thread and size are recorded before the throw, so they are present even when install
        // throws.
        if (install_throws) throw std::runtime_error("archive reader crashed");
        if (install_error) return webshell::fail(*install_error);
        return {};
      };
      return std::optional<PendingUpdate>(std::move(update));
    };
    // Counts leftover removals and does nothing else.
    ops.remove_leftovers = [this](const webshell::ApplicationHandle&) { ++leftover_removals; };
    return ops;
  }
};

}  // namespace corvale::testing
