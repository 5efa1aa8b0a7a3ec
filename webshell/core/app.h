// Building and running the application, and the application-wide operations.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "webshell/base/json.h"
#include "webshell/base/result.h"
#include "webshell/core/app_handle.h"
#include "webshell/core/command.h"
#include "webshell/core/component.h"
#include "webshell/core/context.h"
#include "webshell/core/menu.h"
#include "webshell/core/run_event.h"
#include "webshell/core/state.h"
#include "webshell/core/window.h"

namespace webshell {

class Backend;
using SetupHook = std::function<Result<void>(const ApplicationHandle&)>;
using ContentTerminatedHook = std::function<void(const WebView&)>;
using RunEventCallback = std::function<void(const ApplicationHandle&, const RunLoopEvent&)>;

// Rendering of web content. Where compositing would only run on software GL, leaving it off
// saves memory and start-up time with the same pixels; see webshell/gtk/README.md.
enum class CompositingPolicy { kAutomatic, kOff, kAlways };

class ApplicationBuilder {
 public:
  // The shell's defaults, among them a random per-launch key for the command bridge.
  ApplicationBuilder();

  template <class T>
  ApplicationBuilder& register_state(T value) {
    if (!states_.put(std::make_shared<T>(std::move(value)))) {
      std::fprintf(stderr, "state of type %s registered twice\n", typeid(T).name());
      std::abort();
    }
    return *this;
  }
  ApplicationBuilder& add_component(Component component);
  ApplicationBuilder& set_command_handler(CommandHandler handler);
  ApplicationBuilder& set_menu_builder(MenuBuilder builder);
  ApplicationBuilder& set_menu_handler(MenuHandler handler);
  ApplicationBuilder& set_content_terminated_hook(ContentTerminatedHook hook);
  ApplicationBuilder& set_setup_hook(SetupHook hook);
  ApplicationBuilder& set_compositing_policy(CompositingPolicy policy);

 private:
  friend Result<class Application> build_application(ApplicationBuilder builder, AppContext context,
                                                     std::unique_ptr<Backend> backend);
  StateRegistry states_;
  std::vector<Component> components_;
  CommandHandler command_handler_;
  MenuBuilder menu_builder_;
  MenuHandler menu_handler_;
  ContentTerminatedHook content_terminated_hook_;
  SetupHook setup_hook_;
  CompositingPolicy compositing_ = CompositingPolicy::kOff;
};

class Application {
 public:
  const ApplicationHandle& handle() const { return handle_; }

 private:
  friend Result<Application> build_application(ApplicationBuilder builder, AppContext context,
                                               std::unique_ptr<Backend> backend);
  explicit Application(ApplicationHandle handle) : handle_(std::move(handle)) {}
  ApplicationHandle handle_;
};

// Builds the application on this backend (gtk::make_backend(), or testing::make_backend() in
// tests): the built-in components, then the registered ones, set up in that order.
Result<Application> build_application(ApplicationBuilder builder, AppContext context,
                                      std::unique_ptr<Backend> backend);

// Runs the event loop on the calling (main) thread until the application exits; returns the
// exit code. Exit order: on each exit request the components see kExitRequested, then the
// callback; when the loop ends the components and the callback see kExit, then the shell
// cleans up. Does not relaunch.
int run_application_until_exit(Application app, RunEventCallback callback);

// As above, then relaunches when a restart was requested, and ends the process. Never returns.
[[noreturn]] void run_application(Application app, RunEventCallback callback);

// ---- application-wide operations (any thread) ---------------------------------------------

namespace detail {
void missing_state(const char* type_name);
const StateRegistry& states_of(const ApplicationHandle& app);
}  // namespace detail

template <class T>
T& lookup_state(const ApplicationHandle& app);  // defined below

const AppContext& app_context(const ApplicationHandle& app);

// The per-user data directory joined with the bundle identifier.
Result<std::filesystem::path> data_directory(const ApplicationHandle& app);
// The user's Downloads directory.
Result<std::filesystem::path> downloads_directory(const ApplicationHandle& app);

// Queues the event for every web view's listeners and the in-process listeners and returns
// at once, never waiting for a page or the main thread.
Result<void> emit_to_all(const ApplicationHandle& app, std::string_view event, const Json& payload);
// The same for the web view with this label only.
Result<void> emit_to(const ApplicationHandle& app, std::string_view label, std::string_view event,
                     const Json& payload);
// In-process listener; called on the main thread. Returns an id for unlisten.
std::uint64_t listen(const ApplicationHandle& app, std::string event,
                     std::function<void(const Json&)> callback);
void unlisten(const ApplicationHandle& app, std::uint64_t id);
// Event names: ASCII letters, digits, "-", "/", ":" and "_", not empty.
Result<void> validate_event_name(std::string_view event);

// Posts an exit request with this code to the run loop.
void request_exit(const ApplicationHandle& app, int code);
// Marks the application for relaunch and posts an exit request with code 2147483647.
void restart_application(const ApplicationHandle& app);
// Runs the components' clean-up before the process ends outside the run loop.
void prepare_exit(const ApplicationHandle& app);

template <class T>
T& lookup_state(const ApplicationHandle& app) {
  T* value = detail::states_of(app).find<T>();
  if (value == nullptr) detail::missing_state(typeid(T).name());
  return *value;
}

}  // namespace webshell
