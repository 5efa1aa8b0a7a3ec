// The last-address file: the last service page the main window showed, so the next launch
// returns to it. Written through a sibling "last-url.tmp" and a rename; every file error is
// ignored and nothing is ever printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "webshell/core/window.h"

namespace corvale {

// A file larger than any address worth remembering is treated as unreadable, so a damaged
// or hostile file cannot stall the start.
inline constexpr std::size_t kLastUrlMaxBytes = 1024 * 1024;

// Writes the main window's current address when it may be remembered, deletes the file for
// a login, logout, auth or api page of the service, and leaves it alone for other origins.
// Main thread only.
void save_last_url(const webshell::ApplicationHandle& app);

// The main window's page-load hook: saves when a load finished.
webshell::PageLoadHook on_main_page_load(webshell::ApplicationHandle app);
// The main window's listener: saves when the window is asked to close.
webshell::WindowListener on_main_window_event(webshell::ApplicationHandle app);

// The main window's first address: the remembered address when the file holds one that
// start_url accepts, otherwise start_url. Never changes the file.
webshell::url::Url read_initial_url(const webshell::ApplicationHandle& app,
                                    const webshell::url::Url& start_url);
// The same rule for a known file path (none: no file).
webshell::url::Url read_initial_url_from(const std::optional<std::filesystem::path>& file,
                                         const webshell::url::Url& start_url);

}  // namespace corvale
