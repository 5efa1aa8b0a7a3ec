// "plugin:event|...": the page side of events. Listeners are page-side handler ids of one
// document of one web view, kept per event name; the backend hands an event to that document
// only. A call can add or remove only its own document's listeners: a listen from a newer
// document of the view replaces what an older one left, and an unlisten from any other
// document changes nothing.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "webshell/core/app.h"
#include "webshell/core/builtins/parts.h"
#include "webshell/core/command_table.h"
#include "webshell/core/runtime.h"

namespace webshell::builtins {
namespace {

struct Subscription {
  std::string event;
  std::uint64_t handler = 0;
};

Result<std::string> event_arg(const Json& args) {
  auto it = args.find("event");
  if (it == args.end() || !it->is_string()) return fail("missing event name");
  std::string event = it->get<std::string>();
  if (auto valid = validate_event_name(event); !valid) return std::unexpected(valid.error());
  return event;
}

Result<Subscription> subscription_arg(const Json& args) {
  auto event = event_arg(args);
  if (!event) return std::unexpected(event.error());
  auto it = args.find("handler");
  if (it == args.end() || !it->is_number_integer() ||
      (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
    return fail("handler must be a non-negative integer");
  }
  return Subscription{std::move(*event), it->get<std::uint64_t>()};
}

// The web view that an emit_to names: a label, or an object with one.
std::optional<std::string> target_arg(const Json& args) {
  auto it = args.find("target");
  if (it == args.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) {
    auto label = it->find("label");
    if (label != it->end() && label->is_string()) return label->get<std::string>();
  }
  return std::nullopt;
}

Json payload_arg(const Json& args) {
  auto it = args.find("payload");
  return it == args.end() ? Json(nullptr) : *it;
}

void listen_command(const CommandCall& call) {
  auto subscription = subscription_arg(call.args);
  if (!subscription) return call.reply.error(subscription.error().text);
  EventHub& hub = detail::runtime_of(call.app).events;
  {
    std::lock_guard lock(hub.mutex);
    PageListeners& page = hub.pages[call.webview.label()];
    if (page.document != call.document) page = PageListeners{call.document, {}};
    page.events[subscription->event].insert(subscription->handler);
  }
  call.reply.ok(subscription->handler);
}

void unlisten_command(const CommandCall& call) {
  auto subscription = subscription_arg(call.args);
  if (!subscription) return call.reply.error(subscription.error().text);
  EventHub& hub = detail::runtime_of(call.app).events;
  {
    std::lock_guard lock(hub.mutex);
    auto view = hub.pages.find(call.webview.label());
    if (view != hub.pages.end() && view->second.document == call.document) {
      auto& events = view->second.events;
      auto event = events.find(subscription->event);
      if (event != events.end()) {
        event->second.erase(subscription->handler);
        if (event->second.empty()) events.erase(event);
      }
      if (events.empty()) hub.pages.erase(view);
    }
  }
  call.reply.ok();
}

void emit_command(const CommandCall& call, bool to_one) {
  auto event = event_arg(call.args);
  if (!event) return call.reply.error(event.error().text);
  Result<void> sent;
  if (to_one) {
    auto target = target_arg(call.args);
    if (!target) return call.reply.error("missing target label");
    sent = emit_to(call.app, *target, *event, payload_arg(call.args));
  } else {
    sent = emit_to_all(call.app, *event, payload_arg(call.args));
  }
  if (!sent) return call.reply.error(sent.error().text);
  call.reply.ok();
}

using EventCommand = void (*)(const CommandCall& call);

constexpr NamedHandler<EventCommand> kEventCommands[] = {
    {"listen", listen_command},
    {"unlisten", unlisten_command},
    {"emit", [](const CommandCall& call) { emit_command(call, false); }},
    {"emit_to", [](const CommandCall& call) { emit_command(call, true); }},
};

}  // namespace

Component event_component() {
  Component component;
  component.name = "event";
  component.invoke = [](CommandCall& call) {
    if (!call.args.is_object()) call.args = Json::object();
    const EventCommand* command = find_handler<EventCommand>(kEventCommands, call.command);
    if (command == nullptr) return false;
    (*command)(call);
    return true;
  };
  // A closed web view's listeners go with it, so that a later window of the same label does
  // not inherit them.
  component.on_window_event = [](const ApplicationHandle& app, const WebWindow& window,
                                 const NativeWindowEvent& event) {
    if (event.kind != NativeWindowEvent::Kind::kDestroyed) return;
    forget_page_listeners(detail::runtime_of(app).events, window.label());
  };
  return component;
}

}  // namespace webshell::builtins
