// The window-state component: restores the geometry of the windows a filter accepts when they
// are created, follows their moves and resizes, and saves everything to ".window-state.json"
// in the data directory when the run loop ends. The file is read once, when the application
// is built; a missing or damaged file silently counts as empty.
//
// Restoring honours the size, position and maximized flags; visibility, decorations and full
// screen are only recorded (when flagged), since the shell offers no operation to set them.
// The component's page commands (save or restore on request) are not offered.
//
// Under a window manager the applied geometry arrives late and by way of other places: until
// the window has arrived (or a few seconds have passed) its moves are not recorded. While a
// window is maximized, "prev_x" and "prev_y" hold the place it had before, where
// un-maximizing returns it. Moves that follow each other within a second are one move (the
// steps of a drag, of a maximize whose state is reported after its moves, of a placing that
// comes back to where it began).
#pragma once

#include <functional>
#include <string_view>

#include "components/window_state/window_state_file.h"
#include "webshell/core/component.h"

namespace webshell::components {

Component window_state_component(std::function<bool(std::string_view)> filter,
                                 WindowStateFlags flags);

}  // namespace webshell::components
