// Corvale desktop: settles the start address, assembles the application in one fixed order,
// builds the application context on a big-stack thread and hands the main thread to the
// shell's run loop, which never gives it back.
#include <cstdlib>
#include <optional>
#include <utility>

#include "components/notification/notification.h"
#include "components/opener/opener.h"
#include "components/updater/update_component.h"
#include "components/window_state/window_state.h"
#include "context/app_context.h"
#include "context/assets/asset_table.h"
#include "src/common/failure_line.h"
#include "src/main/app_menu.h"
#include "src/main/crash_recovery.h"
#include "src/main/main_window.h"
#include "src/main/shell.h"
#include "src/main/startup.h"
#include "src/updater/update_commands.h"
#include "src/updater/update_status.h"
#include "webshell/core/app.h"
#include "webshell/core/app_bundle.h"
#include "webshell/core/exit_status.h"
#include "webshell/core/timeline.h"
#include "webshell/gtk/make_backend.h"

#ifndef CORVALE_DEFAULT_START_URL
#error "CORVALE_DEFAULT_START_URL must name the built-in service address"
#endif

namespace {

// The window-state component keeps the main window's size, position and maximized state.
constexpr webshell::components::WindowStateFlags SAVED_WINDOW_PROPERTIES =
    webshell::components::WindowStateFlags::kSize |
    webshell::components::WindowStateFlags::kPosition |
    webshell::components::WindowStateFlags::kMaximized;

}  // namespace

// Every failure before the run loop ends the process, either through fatal_stop or through _Exit.
int main() {
  using namespace corvale;
  namespace components = webshell::components;
  webshell::timeline_mark("main");

  // The environment variable overrides the built-in address; getenv yields a null pointer when the
  // variable is unset.
  std::string start_text =
      start_address_text(std::getenv("CORVALE_DESKTOP_URL"), CORVALE_DEFAULT_START_URL);
  auto start_url = webshell::url::parse(start_text);
  // The address is validated before anything is registered, so a bad override stops the program
  // before any window or thread exists.
  if (!start_url) fatal_stop("CORVALE_DESKTOP_URL is not a valid URL", start_url.error().text);

  webshell::ApplicationBuilder builder;
  // Shell carries the parsed start address, which the setup hook, the popup rules and the
  // last-address logic read back through lookup_state.
  builder.register_state(Shell(std::move(*start_url)));
  builder.add_component(components::basic_notification_component());
  builder.add_component(components::link_opener_component());
  builder.add_component(webshell::components::update_component());
  builder.register_state(UpdateState{});
  builder.set_command_handler([](webshell::CommandCall& call) { return handle_invoke(call); });
  builder.add_component(
      components::window_state_component(window_state_filter, SAVED_WINDOW_PROPERTIES));
  builder.set_menu_builder(build_app_menu);
  builder.set_menu_handler(handle_menu_event);
  builder.set_content_terminated_hook(on_web_content_terminated);
  // Click notifications are added only inside an app bundle; otherwise a notice line is printed
  // and only the basic notification component is registered.
  if (webshell::runs_from_app_bundle()) {
    builder.add_component(components::click_notification_component());
  } else {
    print_failure_line(kNotInBundleNotice);
  }
  builder.set_setup_hook(setup_main_window);

  std::optional<webshell::AppContext> context;
  auto assets = std::make_shared<AssetTable>(embedded_asset_table());
  // The context is built on a separate thread with a larger stack. The lambda fills the optional
  // through its reference capture, so context stays empty if the body does not complete.
  auto outcome =
      run_on_context_thread([&] { context.emplace(context_thread_main(std::move(*assets))); });
  if (!outcome) fatal_stop("unable to create thread with 8MiB stack", outcome.error().text);
  // A reported failure or an empty context ends the process with the fatal status. Output is
  // flushed by hand first, because _Exit need not flush open streams.
  if (*outcome == ContextThreadOutcome::kFailed || !context) {
    print_failure_line("the generated application context panicked during creation");
    std::fflush(nullptr);
    std::_Exit(webshell::kFatalExitStatus);
  }

  webshell::timeline_mark("app context built");
  // builder and context are moved into the application here and must not be used afterwards.
  auto app = webshell::build_application(std::move(builder), std::move(*context),
                                         webshell::gtk::make_backend());
  if (!app) fatal_stop("error while building the Corvale desktop app", app.error().text);
  webshell::timeline_mark("application built");
  // From here on, handle_run_event receives the run loop's events.
  webshell::run_application(std::move(*app), handle_run_event);
}
