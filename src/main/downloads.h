// Downloads of every window: a destination that neither a file nor an unfinished download
// holds, reserved until the download ends, and the event "desktop://download-finished".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/main/shell.h"
#include "webshell/core/app.h"

namespace corvale {

inline constexpr std::string_view kDownloadFinishedEvent = "desktop://download-finished";

struct DownloadFinishedPayload {
  std::string url;
  std::optional<std::string> path;  // ill-formed UTF-8 replaced by U+FFFD; none: null
  std::string file_name;
  bool success = false;
};

// {"url":...,"path":...,"fileName":...,"success":...} in this order.
webshell::Json to_json(const DownloadFinishedPayload& payload);

// The download hook of the main window and every popup.
webshell::DownloadHook on_download_event(webshell::ApplicationHandle app);

// Requested: true lets the download go on to the destination left in the event, false
// cancels it. Finished: always true.
bool handle_download(webshell::ApplicationHandle app, const webshell::WebView& view,
                     webshell::WebDownloadEvent& event);

// True when a directory entry holds the path (a dangling symbolic link too) or a download
// has reserved it.
bool path_taken(const std::unordered_set<std::filesystem::path, PathHash>& reserved,
                const std::filesystem::path& path);

}  // namespace corvale
