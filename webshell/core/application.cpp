/*
 * Builds the runtime from an ApplicationBuilder and a backend, runs its loop, and routes exit and
 * restart requests. build_application moves every builder setting into one shared Runtime, puts
 * the built-in components in front of the program's own, initializes the backend, prepares the
 * assets, then runs each component's setup in order and stops at the first error. run_application
 * runs the loop until it ends, relaunches when a restart was requested, and otherwise ends the
 * process with the loop's exit code. Run events reach the components in their order, then the
 * program's callback.
 */
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "webshell/core/app.h"
#include "webshell/core/backend.h"
#include "webshell/core/builtins/builtins.h"
#include "webshell/core/runtime.h"

namespace webshell {

ApplicationBuilder::ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::add_component(Component component) {
  components_.push_back(std::move(component));
  return *this;
}
ApplicationBuilder& ApplicationBuilder::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::set_menu_builder(MenuBuilder builder) {
  menu_builder_ = std::move(builder);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::set_menu_handler(MenuHandler handler) {
  menu_handler_ = std::move(handler);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::set_content_terminated_hook(ContentTerminatedHook hook) {
  content_terminated_hook_ = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::set_compositing_policy(CompositingPolicy policy) {
  compositing_ = policy;
  return *this;
}

// Fails before anything is allocated when no backend is given; the returned Application's handle
// is what keeps the Runtime alive.
Result<Application> build_application(ApplicationBuilder builder, AppContext context,
                                      std::unique_ptr<Backend> backend) {
  if (!backend) return fail("no backend to build the application on");
  auto runtime = std::make_shared<Runtime>();
  // The non-owning self pointer lets tasks that the backend posts reach the runtime later without
  // holding it open.
  runtime->weak_self = runtime;
  runtime->context = std::move(context);
  runtime->states = std::move(builder.states_);
  runtime->components = std::move(builder.components_);
  runtime->command_handler = std::move(builder.command_handler_);
  runtime->menu_builder = std::move(builder.menu_builder_);
  runtime->menu_handler = std::move(builder.menu_handler_);
  runtime->content_terminated_hook = std::move(builder.content_terminated_hook_);
  runtime->setup_hook = std::move(builder.setup_hook_);
  runtime->compositing = builder.compositing_;
  // Every application has the built-in components, before the program's own.
  std::vector<Component> builtin = builtins::builtin_components();
  // The built-ins go in front, so they are set up and see run and window events before the
  // program's components: a program that adds "x" ends with app, event, image, menu, path,
  // resources, tray, webview, window, x.
  runtime->components.insert(runtime->components.begin(), std::make_move_iterator(builtin.begin()),
                             std::make_move_iterator(builtin.end()));
  runtime->backend = std::move(backend);

  // The backend is ready before any asset or component setup runs; on failure no Application is
  // returned.
  if (auto ready = runtime->backend->initialize(*runtime); !ready) {
    return std::unexpected(ready.error());
  }

  ApplicationHandle handle(runtime);
  if (runtime->context.assets) runtime->context.assets->prepare_assets(handle);
  // A component without an entry in plugin_settings (looked up by its name) gets this shared empty
  // Json, so setup always receives a valid reference.
  static const Json kNoSettings;
  for (const Component& component : runtime->components) {
    if (!component.setup) continue;
    const auto& settings = runtime->context.config.plugin_settings;
    auto it = settings.find(component.name);
    auto done = component.setup(handle, it == settings.end() ? kNoSettings : it->second);
    // The first failing setup ends the build with its error, and the components after it are never
    // set up.
    if (!done) return std::unexpected(done.error());
  }
  return Application(std::move(handle));
}

int run_application_until_exit(Application app, RunEventCallback callback) {
  Runtime& runtime = detail::runtime_of(app.handle());
  // Stored on the runtime so that notify_run_event reaches it for as long as the loop runs.
  runtime.run_callback = std::move(callback);
  return runtime.backend->run(runtime);
}

void run_application(Application app, RunEventCallback callback) {
  Runtime& runtime = detail::runtime_of(app.handle());
  int code = run_application_until_exit(app, std::move(callback));
  // The flag comes from restart_application; relaunch never returns, so the exit below runs only
  // when no restart was asked for.
  if (runtime.restart_requested.load()) runtime.backend->relaunch(runtime);
  std::fflush(nullptr);
  std::exit(code);
}

void detail::notify_run_event(Runtime& runtime, const RunLoopEvent& event) {
  ApplicationHandle handle = runtime.self();
  for (const Component& component : runtime.components) {
    if (component.on_run_event) component.on_run_event(handle, event);
  }
  if (runtime.run_callback) runtime.run_callback(handle, event);
}

// A missing state ends the process at once, after naming the type on stderr.
void detail::missing_state(const char* type_name) {
  std::fprintf(stderr, "state not managed: %s\n", type_name);
  std::abort();
}

const StateRegistry& detail::states_of(const ApplicationHandle& app) {
  return detail::runtime_of(app).states;
}

const AppContext& app_context(const ApplicationHandle& app) {
  return detail::runtime_of(app).context;
}

void request_exit(const ApplicationHandle& app, int code) {
  Runtime& runtime = detail::runtime_of(app);
  runtime.backend->post_exit_request(runtime, code);
}

void restart_application(const ApplicationHandle& app) {
  constexpr int kRestartExitCode = 2147483647;
  Runtime& runtime = detail::runtime_of(app);
  // The flag is set before the request is posted, so run_application finds it once the loop has
  // ended.
  runtime.restart_requested.store(true);
  // When the request cannot be posted, this call sends kExit itself and relaunches directly;
  // relaunch does not return.
  if (!runtime.backend->post_exit_request(runtime, kRestartExitCode)) {
    prepare_exit(app);
    runtime.backend->relaunch(runtime);
  }
}

void prepare_exit(const ApplicationHandle& app) {
  // Only announces kExit with code 0 to components and callback; it stops no loop.
  detail::notify_run_event(detail::runtime_of(app), RunLoopEvent{RunLoopEvent::Kind::kExit, 0});
}

}  // namespace webshell
