// The shared record of one running application. Backends and the shell's own modules use it
// (detail::runtime_of); the program reaches it only through ApplicationHandle and the
// operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "webshell/core/backend.h"
#include "webshell/core/command.h"
#include "webshell/core/component.h"
#include "webshell/core/context.h"
#include "webshell/core/menu.h"
#include "webshell/core/state.h"

namespace webshell {

enum class CompositingPolicy;
using SetupHook = std::function<Result<void>(const ApplicationHandle&)>;
using ContentTerminatedHook = std::function<void(const WebView&)>;
using RunEventCallback = std::function<void(const ApplicationHandle&, const RunLoopEvent&)>;

// The listeners one document of a web view registered ("plugin:event|listen"): they belong to
// that document alone and go when the view shows the next one or closes.
struct PageListeners {
  std::uint64_t document = 0;  // the backend's id of the registering document
  std::map<std::string, std::set<std::uint64_t>> events;  // event name -> page-side handler ids
};

// Event listeners: in-process callbacks, and the page listeners of each web view.
struct EventHub {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const Json&)>>> in_process;
  std::map<std::string, PageListeners> pages;  // by web view label
};

// The view's document is gone (a new one committed, its web process ended, it closed).
void forget_page_listeners(EventHub& hub, const std::string& label);

struct Runtime {
  // A handle to this runtime, for callers that hold only the record.
  ApplicationHandle self() const { return ApplicationHandle(weak_self.lock()); }
  std::weak_ptr<Runtime> weak_self;

  AppContext context;
  StateRegistry states;
  std::vector<Component> components;
  CommandHandler command_handler;
  MenuBuilder menu_builder;
  MenuHandler menu_handler;
  ContentTerminatedHook content_terminated_hook;
  SetupHook setup_hook;
  RunEventCallback run_callback;
  CompositingPolicy compositing{};
  EventHub events;
  std::atomic<bool> restart_requested{false};
  // Declared last: gone first, while the rest of the record is still there.
  std::unique_ptr<Backend> backend;
};

namespace detail {
// The record behind a handle, for the shell's own modules; the handle must be valid.
inline Runtime& runtime_of(const ApplicationHandle& app) {
  return *app.runtime_;
}
}  // namespace detail

}  // namespace webshell
