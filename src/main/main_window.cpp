/*
 * Opens the main window at setup time. It reads the remembered address and probes the service
 * once. If the probe fails, it wraps the chosen address in the local offline page. It then wires
 * the download, new-window, page-load and navigation hooks and adds the close listener that saves
 * the address. Inside an app bundle it also starts the detached update check loop.
 */
#include "src/main/main_window.h"

#include "src/common/spawn.h"
#include "src/main/downloads.h"
#include "src/main/last_url.h"
#include "src/main/popups.h"
#include "src/main/probe.h"
#include "src/main/shell.h"
#include "src/updater/update_cycle.h"
#include "webshell/core/app_bundle.h"
#include "webshell/core/timeline.h"

namespace corvale {

webshell::Result<webshell::url::Url> offline_page_for(const webshell::url::Url& target) {
  auto page = webshell::url::parse(OFFLINE_PAGE_ADDRESS);
  if (!page) return page;
  // The whole href, query included, becomes a single target pair, so the offline page receives the
  // exact address to resume.
  page->append_query_pair("target", target.href());
  return page;
}

webshell::Result<void> setup_main_window(const webshell::ApplicationHandle& app) {
  webshell::ApplicationHandle handle = webshell::clone_handle(app);
  const Shell& shell = webshell::lookup_state<Shell>(handle);

  webshell::url::Url initial = read_initial_url(handle, shell.start_url);
  webshell::timeline_mark("last address read");
  // Reachability is tested for start_url's host, even when the address being opened is the
  // remembered one; setup blocks here for at most the probe's wait.
  bool reachable = service_reachable(shell.start_url);
  webshell::timeline_mark("probe answered");

  webshell::url::Url address = initial;
  if (!reachable) {
    auto offline = offline_page_for(initial);
    if (!offline) return std::unexpected(offline.error());
    address = std::move(*offline);
  }

  webshell::WebWindowOptions options;
  options.label = "main";
  options.url = std::move(address);
  options.title = "Corvale";
  options.inner_size = MAIN_WINDOW_SIZE;
  options.min_inner_size = MAIN_WINDOW_MIN_SIZE;
  // Files dragged onto the page reach the page.
  options.file_drop_handler = false;
  // Each hook captures and keeps its own cloned handle, independent of the local one.
  options.download_hook = on_download_event(webshell::clone_handle(handle));
  options.new_window_hook = on_new_window_requested(webshell::clone_handle(handle));
  options.page_load_hook = on_main_page_load(webshell::clone_handle(handle));
  options.navigation_hook = on_navigation_requested();
  auto window = webshell::new_web_window(handle, std::move(options));
  if (!window) return std::unexpected(window.error());

  webshell::add_window_listener(*window, on_main_window_event(webshell::clone_handle(handle)));

  if (webshell::runs_from_app_bundle()) {
    // The update loop runs detached with its own handle, so setup returns without waiting for it.
    spawn_detached([updates = webshell::clone_handle(handle)] { update_check_loop(updates); });
  }
  return {};
}

}  // namespace corvale
