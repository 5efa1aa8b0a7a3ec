/*
 * Starts openbox with session management disabled. wait_until_running returns false at once when
 * the default screen is missing or not X11; otherwise it spins until the screen supports the
 * _NET_WM_STATE_FULLSCREEN hint or the timeout passes.
 */
#include "tests/src/main/gtk/window_manager.h"

#include <gdk/gdkx.h>

#include "tests/support/main_loop.h"

namespace corvale::testing {

WindowManager::WindowManager() : process_("/usr/bin/openbox", {"--sm-disable"}) {}

bool WindowManager::wait_until_running(std::chrono::milliseconds timeout) {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return false;
  return spin_until(
      [&] {
        return gdk_x11_screen_supports_net_wm_hint(
                   screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) != FALSE;
      },
      timeout);
}

}  // namespace corvale::testing
