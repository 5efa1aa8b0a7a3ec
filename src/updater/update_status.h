// The update status the page sees: one status for the whole process, kept in UpdateState,
// answered by desktop_update_status and sent as the event "desktop://update-status".
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "webshell/base/json.h"
#include "webshell/core/app_handle.h"

namespace corvale {

inline constexpr std::string_view kUpdateStatusEvent = "desktop://update-status";

// The versions are the offered update's, in canonical semantic-version form; never the
// running version, and never an error text.
struct UpdateIdle {
  friend bool operator==(const UpdateIdle&, const UpdateIdle&) = default;
};
struct UpdateChecking {
  friend bool operator==(const UpdateChecking&, const UpdateChecking&) = default;
};
struct UpdateDownloading {
  std::string version;
  friend bool operator==(const UpdateDownloading&, const UpdateDownloading&) = default;
};
struct UpdateReady {
  std::string version;
  friend bool operator==(const UpdateReady&, const UpdateReady&) = default;
};
struct UpdateError {
  std::string version;
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

using UpdateStatus =
    std::variant<UpdateIdle, UpdateChecking, UpdateDownloading, UpdateReady, UpdateError>;

// The updater's managed state: one mutex around the status, Idle at start.
struct UpdateState {
  UpdateState() = default;
  UpdateState(UpdateState&& other) noexcept : status(std::move(other.status)) {}
  UpdateState& operator=(UpdateState&&) = delete;

  mutable std::mutex mutex;
  UpdateStatus status = UpdateIdle{};
};

// A copy of the current status, under the lock.
UpdateStatus get_update_status(const UpdateState& state);

// Stores the status and, still under the lock, sends exactly one status event, also when the
// status did not change.
void set_update_status(const webshell::ApplicationHandle& app, UpdateStatus status);

// The update-status object: {"status":"idle"} or {"status":"ready","version":V}..., "status"
// first. Pages get it as this value; the shell serialises it once on the way out.
webshell::Json update_status_json(const UpdateStatus& status);

// Appends the update-status object as text, without white space (ill-formed UTF-8 in the
// version reads as U+FFFD).
void write_update_status_json(const UpdateStatus& status, std::string& out);

// Sends the status to every web view; a failure is one failure line. Never waits for pages.
void emit_update_status(const webshell::ApplicationHandle& app, const UpdateStatus& status);

}  // namespace corvale
