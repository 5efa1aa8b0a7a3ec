/*
 * Keeps the process's update status behind UpdateState's mutex and turns it into the page's JSON
 * object and event. describe maps each alternative to its status word and, for the three
 * alternatives that carry one, a pointer to the variant's own version string. A StatusText is
 * therefore valid only while the status it came from lives. set_update_status stores and emits
 * under one lock, so concurrent setters send their events in the order they stored.
 */
#include "src/updater/update_status.h"

#include "src/common/failure_line.h"
#include "webshell/base/utf8.h"
#include "webshell/core/app.h"

namespace corvale {
namespace {

struct StatusText {
  std::string_view status;
  // Null for idle and checking, which carry no version; the JSON object then has no "version" key.
  const std::string* version = nullptr;
};

StatusText describe(const UpdateStatus& status) {
  struct Visitor {
    StatusText operator()(const UpdateIdle&) const { return {"idle"}; }
    StatusText operator()(const UpdateChecking&) const { return {"checking"}; }
    StatusText operator()(const UpdateDownloading& s) const { return {"downloading", &s.version}; }
    StatusText operator()(const UpdateReady& s) const { return {"ready", &s.version}; }
    StatusText operator()(const UpdateError& s) const { return {"error", &s.version}; }
  };
  return std::visit(Visitor{}, status);
}

}  // namespace

UpdateStatus get_update_status(const UpdateState& state) {
  std::lock_guard lock(state.mutex);
  // Returns a copy, so the caller never holds a reference into the guarded variant after the lock
  // is released.
  return state.status;
}

void set_update_status(const webshell::ApplicationHandle& app, UpdateStatus status) {
  UpdateState& state = webshell::lookup_state<UpdateState>(app);
  std::lock_guard lock(state.mutex);
  state.status = std::move(status);
  // Emitting under the lock keeps events in the order the statuses were stored.
  emit_update_status(app, state.status);
}

webshell::Json update_status_json(const UpdateStatus& status) {
  StatusText text = describe(status);
  webshell::Json object = {{"status", text.status}};
  if (text.version != nullptr) object["version"] = *text.version;
  return object;
}

void write_update_status_json(const UpdateStatus& status, std::string& out) {
  // An indent of -1 gives compact text. The replace handler writes ill-formed UTF-8 as U+FFFD
  // instead of throwing.
  out += update_status_json(status).dump(-1, ' ', /*ensure_ascii=*/false,
                                         webshell::Json::error_handler_t::replace);
}

void emit_update_status(const webshell::ApplicationHandle& app, const UpdateStatus& status) {
  // A version that is not UTF-8 has no JSON form the page could read.
  if (const std::string* version = describe(status).version;
      version != nullptr && !webshell::utf8::is_valid(*version)) {
    log_failure("emitting update status failed: {}", {"the version is not valid UTF-8"});
    return;
  }
  if (auto sent = webshell::emit_to_all(app, kUpdateStatusEvent, update_status_json(status));
      !sent) {
    log_failure("emitting update status failed: {}", {sent.error().text});
  }
}

}  // namespace corvale
