// Every WebKitGTK-version shim of the backend, each with why and when it can go.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "webshell/gtk/gobject_ref.h"

namespace webshell::gtk::compat {

// The 4.x API (webkit2gtk-4.0/4.1) takes and reports download destinations as file URIs; the
// GTK 4 API (webkitgtk-6.0) uses plain paths. Remove when the backend moves to webkitgtk-6.0.
inline std::string download_destination_argument(const std::filesystem::path& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

inline std::optional<std::filesystem::path> download_destination_path(const char* value) {
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  if (g_str_has_prefix(value, "file:")) {
    GCharPtr path(g_filename_from_uri(value, nullptr, nullptr));
    if (!path) return std::nullopt;
    return std::filesystem::path(path.get());
  }
  return std::filesystem::path(value);
}

// The web process behind a view has no public identifier in 4.1
// (webkit_web_view_get_web_process_identifier is not exported); tests end it with
// webkit_web_view_terminate_web_process instead.

// After its web-content process died, WebKitGTK 2.50's reload restores the page without asking the
// server again (the page stays as the crash left it); loading the shown address anew brings it
// back for real. Remove when a reload after "web-process-terminated" fetches the page again.
inline void reload(WebKitWebView* view, bool web_process_ended) {
  const char* uri = webkit_web_view_get_uri(view);
  if (web_process_ended && uri != nullptr && uri[0] != '\0') {
    webkit_web_view_load_uri(view, uri);
  } else {
    webkit_web_view_reload(view);
  }
}

}  // namespace webshell::gtk::compat
