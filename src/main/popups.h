// New-window requests: popups become native windows of the program, links to other sites,
// mail and telephone go to the system, everything else is refused. Mail and telephone
// addresses that a page navigates to in its own window go to the system too.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "webshell/core/app.h"

namespace corvale {

inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"tel", "http", "https",
                                                                     "mailto"};
// A navigation to these in a window's own view goes to the system; the view keeps its page.
inline constexpr std::array<std::string_view, 2> kSystemNavigationSchemes = {"mailto", "tel"};
inline constexpr webshell::LogicalSize POPUP_WINDOW_SIZE{1100, 760};
inline constexpr webshell::LogicalSize POPUP_WINDOW_MIN_SIZE{600, 400};

// Hands an address to the system's default handler.
using SystemOpener = std::function<webshell::Result<void>(std::string_view address)>;
SystemOpener default_system_opener();

// The new-window hook of the main window and every popup.
webshell::NewWindowHook on_new_window_requested(webshell::ApplicationHandle app);

// Judged against the start address, never the asking page: a blob address, exactly
// "about:blank" or the start address's origin opens a popup; tel, http, https and mailto go to
// the system; the rest is refused.
webshell::WindowOpenDecision handle_new_window(webshell::ApplicationHandle app,
                                               webshell::url::Url address,
                                               webshell::WindowOpenRequest request,
                                               const SystemOpener& open = default_system_opener());

// The navigation hook of the main window and every popup: mail and telephone addresses go to
// the system (a failure is the line "open_url failed: {}") and the page stays; true for those.
webshell::NavigationHook on_navigation_requested(SystemOpener open = default_system_opener());
bool handle_navigation(const webshell::url::Url& address, const SystemOpener& open);

// A popup's title follows its page's document title.
void on_popup_title_changed(const webshell::WebView& view, const std::string& title);

}  // namespace corvale
