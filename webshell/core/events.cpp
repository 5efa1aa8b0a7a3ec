/*
 * Checks event names and hands emitted events to the backend, with no label for every target or
 * one label for a single target. It also keeps the in-process listener table in the runtime's
 * EventHub under its mutex and drops a web view's page listeners by label. In-process delivery
 * matches listeners by exact event name.
 */
#include <string>
#include <utility>
#include <vector>

#include "webshell/core/app.h"
#include "webshell/core/backend.h"
#include "webshell/core/runtime.h"

namespace webshell {

Result<void> validate_event_name(std::string_view event) {
  // Checks run before anything reaches the backend, so an invalid name is never delivered. For
  // example, "app:ready" passes, while "app ready" fails on its space.
  if (event.empty()) return fail("Event name must not be empty");
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) {
      return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
  }
  return {};
}

Result<void> emit_to_all(const ApplicationHandle& app, std::string_view event,
                         const Json& payload) {
  if (auto valid = validate_event_name(event); !valid) return valid;
  Runtime& runtime = detail::runtime_of(app);
  // nullopt as the label is how the backend is asked to deliver to every target rather than one.
  runtime.backend->deliver_event(runtime, std::nullopt, std::string(event), payload);
  return {};
}

Result<void> emit_to(const ApplicationHandle& app, std::string_view label, std::string_view event,
                     const Json& payload) {
  if (auto valid = validate_event_name(event); !valid) return valid;
  Runtime& runtime = detail::runtime_of(app);
  runtime.backend->deliver_event(runtime, std::string(label), std::string(event), payload);
  return {};
}

std::uint64_t listen(const ApplicationHandle& app, std::string event,
                     std::function<void(const Json&)> callback) {
  EventHub& hub = detail::runtime_of(app).events;
  std::lock_guard lock(hub.mutex);
  // Ids come from a counter that starts at 1 and only grows, so unlisten with an id that was never
  // issued erases nothing.
  std::uint64_t id = hub.next_id++;
  hub.in_process.emplace(id, std::make_pair(std::move(event), std::move(callback)));
  return id;
}

void unlisten(const ApplicationHandle& app, std::uint64_t id) {
  EventHub& hub = detail::runtime_of(app).events;
  std::lock_guard lock(hub.mutex);
  hub.in_process.erase(id);
}

void forget_page_listeners(EventHub& hub, const std::string& label) {
  std::lock_guard lock(hub.mutex);
  hub.pages.erase(label);
}

void detail::deliver_in_process(Runtime& runtime, const std::string& event, const Json& payload) {
  // Callbacks are copied out under the lock. A listener removed while delivery runs may still be
  // called once in this pass, and one added during it is not.
  std::vector<std::function<void(const Json&)>> targets;
  {
    std::lock_guard lock(runtime.events.mutex);
    for (const auto& [id, entry] : runtime.events.in_process) {
      if (entry.first == event) targets.push_back(entry.second);
    }
  }
  if (targets.empty()) return;
  // Listeners run without the lock so that they may listen or unlisten themselves.
  for (auto& target : targets) target(payload);
}

}  // namespace webshell
