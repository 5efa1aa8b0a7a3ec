// A window's content area: the web view, which is what the page sees as its inner size. The
// menu bar above it adds to the window, so sizes asked for and reported here leave it out.
// Main thread only; logical pixels.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <utility>

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

// The height of what the window shows besides the web view (the menu bar).
int chrome_height(WindowEntry& entry);

// The web view's size for a window of this (client) size, and back.
GdkRectangle content_of_window(WindowEntry& entry, int window_width, int window_height);

// The window's current content size.
GdkRectangle content_size(WindowEntry& entry);

// Asks for a content size, held within the work area of the window's display: a size no
// display can show would only make the window unusable (and X has a hard limit).
void resize_content(WindowEntry& entry, int width, int height);

// Sets the window's default and minimum sizes from content sizes (before it is shown).
void set_content_defaults(WindowEntry& entry, std::optional<std::pair<int, int>> size,
                          std::optional<std::pair<int, int>> min_size);

}  // namespace webshell::gtk
