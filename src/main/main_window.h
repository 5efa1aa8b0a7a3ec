// The setup hook: chooses the main window's first address (remembered or start address),
// probes the service, and opens the main window on the service or on the local offline page.
#pragma once

#include <string>
#include <string_view>

#include "webshell/assets/assets.h"
#include "webshell/core/app.h"

namespace corvale {

inline const std::string OFFLINE_PAGE_ADDRESS =
    std::string(webshell::kLocalSchemeOrigin) + "/offline.html";
inline constexpr webshell::LogicalSize MAIN_WINDOW_SIZE{1280, 832};
inline constexpr webshell::LogicalSize MAIN_WINDOW_MIN_SIZE{960, 600};

// The offline page with the address to resume, form-urlencoded, as its "target".
webshell::Result<webshell::url::Url> offline_page_for(const webshell::url::Url& target);

// Runs once on the main thread; an error is fatal for the shell.
webshell::Result<void> setup_main_window(const webshell::ApplicationHandle& app);

}  // namespace corvale
