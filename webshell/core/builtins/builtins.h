// The shell's built-in components, which every application has: "app", "event", "image",
// "menu", "path", "resources", "tray", "webview" and "window". The backend puts them before the
// program's own components.
//
// What they answer on this platform:
// - event: listen/unlisten record a page's listeners per web view; emit and emit_to send events.
// - app: name, version, identifier, bundle_type ("app" when the executable runs from an
//   application bundle, null otherwise), webshell_version, supports_multiple_windows (true).
// - window: the read-only queries, against the window named by the argument "label" or, by
//   default, the calling one. Properties that no operation of this shell can change answer
//   what every window of this shell is: closable, minimizable, enabled, never always on top,
//   maximizable exactly when resizable. Monitors carry name, position, size and scale factor.
// - webview: the web view list; its position and size are those of the window's content area,
//   which the one web view of each window fills.
// Every command these components have no real operation for (cursor position, activity and
// scene identifiers, the badge count, toggling maximize, developer tools, and all of image,
// menu, path, resources and tray) answers "not handled", so the page's call fails with
// "Command {} not found" instead of pretending to succeed.
#pragma once

#include <string_view>
#include <vector>

#include "webshell/core/component.h"

namespace webshell::builtins {

std::vector<Component> builtin_components();

// The shell's own version, as "plugin:app|webshell_version" reports it.
std::string_view shell_version();

}  // namespace webshell::builtins
