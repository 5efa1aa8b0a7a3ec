/*
 * Decides what happens when a page asks for a new window or navigates to a mail or telephone
 * address. handle_new_window compares the requested address with the start address held in Shell.
 * Blob, about:blank and same-origin addresses become native popup windows labelled from a shared
 * counter, external schemes go to the system opener, and everything else is denied. Popups get the
 * same download, new-window and navigation hooks, so these rules apply inside them as well. Opener
 * failures are only logged.
 */
#include "src/main/popups.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "components/opener/opener.h"
#include "src/common/failure_line.h"
#include "src/main/address_rules.h"
#include "src/main/downloads.h"
#include "src/main/shell.h"

namespace corvale {

namespace {

// A failure is logged and not returned, so the caller's window decision does not depend on whether
// the system opened the address.
void hand_to_system(const webshell::url::Url& address, const SystemOpener& open) {
  if (auto opened = open(address.href()); !opened) {
    log_failure("open_url failed: {}", {opened.error().text});
  }
}

webshell::WindowOpenDecision open_popup(const webshell::ApplicationHandle& app,
                                        webshell::WindowOpenRequest request) {
  // Taken first: a number spent on a popup that fails to open is never reused.
  std::uint64_t n = 0;
  {
    // The counter lives in shared state behind its own mutex, so concurrent requests from several
    // windows still get distinct popup-N labels.
    Guarded<std::uint64_t>& next = webshell::lookup_state<Shell>(app).next_popup;
    std::lock_guard lock(next.mutex);
    n = next.value++;
  }
  auto blank = webshell::url::parse("about:blank");
  // Parsing a fixed literal is expected to succeed, so a failure here is fatal instead of a
  // denial.
  if (!blank) fatal_stop("static url", blank.error().text);

  webshell::WebWindowOptions options;
  options.label = "popup-" + std::to_string(n);
  options.url = std::move(*blank);
  options.title = "Corvale";
  options.inner_size = POPUP_WINDOW_SIZE;
  options.file_drop_handler = false;
  options.min_inner_size = POPUP_WINDOW_MIN_SIZE;
  // A size or position requested by the page overrides the defaults, while the minimum size set
  // above still applies.
  if (request.size) options.inner_size = request.size;
  if (request.position) options.position = request.position;
  options.opener = std::move(request.opener);
  options.title_changed_hook = on_popup_title_changed;
  options.download_hook = on_download_event(webshell::clone_handle(app));
  options.new_window_hook = on_new_window_requested(webshell::clone_handle(app));
  options.navigation_hook = on_navigation_requested();

  auto window = webshell::new_web_window(app, std::move(options));
  if (!window) {
    log_failure("popup window failed: {}", {window.error().text});
    // A window that cannot be created is reported to the page as a denial rather than failing the
    // caller.
    return webshell::WindowOpenDecision::deny();
  }
  return webshell::WindowOpenDecision{std::move(*window)};
}

}  // namespace

SystemOpener default_system_opener() {
  return [](std::string_view address) { return webshell::components::open_with_system(address); };
}

webshell::NewWindowHook on_new_window_requested(webshell::ApplicationHandle app) {
  return [app = std::move(app)](const webshell::url::Url& address,
                                webshell::WindowOpenRequest request) {
    return handle_new_window(webshell::clone_handle(app), address, std::move(request));
  };
}

webshell::WindowOpenDecision handle_new_window(webshell::ApplicationHandle app,
                                               webshell::url::Url address,
                                               webshell::WindowOpenRequest request,
                                               const SystemOpener& open) {
  webshell::url::Url start_url = webshell::lookup_state<Shell>(app).start_url;
  // The comparison with about:blank is exact: about:blank#x fails it and, since about is not an
  // external scheme, ends up denied.
  if (address.scheme() == "blob" || address.href() == "about:blank" ||
      same_origin(start_url, address)) {
    return open_popup(app, std::move(request));
  }
  // An http or https link to another origin lands here and goes to the system; a scheme such as
  // ftp is denied without being handed anywhere.
  bool external = std::ranges::find(EXTERNAL_SCHEMES, address.scheme()) != EXTERNAL_SCHEMES.end();
  if (external) hand_to_system(address, open);
  return webshell::WindowOpenDecision::deny();
}

webshell::NavigationHook on_navigation_requested(SystemOpener open) {
  return [open = std::move(open)](const webshell::url::Url& address) {
    return handle_navigation(address, open);
  };
}

// Returns true only when the address was handed to the system. http and https are not in the list,
// so ordinary navigation stays with the view.
bool handle_navigation(const webshell::url::Url& address, const SystemOpener& open) {
  if (std::ranges::find(kSystemNavigationSchemes, address.scheme()) ==
      kSystemNavigationSchemes.end()) {
    return false;
  }
  hand_to_system(address, open);
  return true;
}

void on_popup_title_changed(const webshell::WebView& view, const std::string& title) {
  // A title that cannot be set is not worth a line.
  (void)webshell::set_window_title(webshell::host_window(view), title);
}

}  // namespace corvale
