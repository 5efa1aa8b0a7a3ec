// The application menu and its actions: navigation and zoom in the View menu, the rest made
// of the shell's standard items.
#pragma once

#include "webshell/core/app.h"

namespace corvale {

inline constexpr double ZOOM_STEP = 0.1;
inline constexpr double ZOOM_MIN = 0.5;
inline constexpr double ZOOM_MAX = 3.0;

// The first platform call that fails ends the build with its error.
webshell::Result<webshell::MenuBar> build_app_menu(const webshell::ApplicationHandle& app);

// Acts on the focused web window, else on "main"; a failed action is one failure line.
void handle_menu_event(const webshell::ApplicationHandle& app,
                       const webshell::MenuActivation& activation);

// The zoom factor after an action from the stored factor z (the sum is clamped, not rounded).
double next_zoom(std::string_view id, double z);

}  // namespace corvale
