// The page's update commands: desktop_update_status, desktop_update_retry and
// desktop_update_restart. The access policy admits them only for service pages in the
// window "main"; the acting two check the window again here.
#pragma once

#include <string_view>

#include "src/updater/update_cycle.h"
#include "webshell/core/command.h"

namespace corvale {

inline constexpr std::string_view kNotMainWindowText = "updates are managed by the main window";
inline constexpr std::string_view kNoUpdateReadyText = "no update is ready to install";

// True when the name is one of the three commands and a reply was given; false otherwise,
// leaving the call unanswered for the shell.
bool handle_invoke(webshell::CommandCall& call);
// The same, with the operations a retry's cycle uses.
bool handle_invoke(webshell::CommandCall& call, const UpdateOperations& operations);

// Success exactly when the web view's window is labelled "main".
webshell::Result<void> require_main_window(const webshell::WebView& webview);

}  // namespace corvale
