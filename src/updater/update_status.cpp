#include "src/updater/update_status.h"

#include <cstdio>

#include "src/common/failure_line.h"
#include "webshell/core/app.h"

namespace corvale {
namespace {

void write_json_string(std::string_view text, std::string& out) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out.append(escape);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

struct StatusText {
  std::string_view status;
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
  return state.status;
}

void set_update_status(const webshell::ApplicationHandle& app, UpdateStatus status) {
  UpdateState& state = webshell::lookup_state<UpdateState>(app);
  std::lock_guard lock(state.mutex);
  state.status = std::move(status);
  // Emitting under the lock keeps events in the order the statuses were stored.
  emit_update_status(app, state.status);
}

void write_update_status_json(const UpdateStatus& status, std::string& out) {
  StatusText text = describe(status);
  out.append("{\"status\":\"").append(text.status).push_back('"');
  if (text.version != nullptr) {
    out.append(",\"version\":");
    write_json_string(*text.version, out);
  }
  out.push_back('}');
}

void emit_update_status(const webshell::ApplicationHandle& app, const UpdateStatus& status) {
  std::string text;
  write_update_status_json(status, text);
  webshell::Json payload = webshell::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) {
    log_failure("emitting update status failed: {}", {"the version is not valid UTF-8"});
    return;
  }
  if (auto sent = webshell::emit_to_all(app, UPDATE_STATUS_EVENT, payload); !sent) {
    log_failure("emitting update status failed: {}", {sent.error().text});
  }
}

}  // namespace corvale
