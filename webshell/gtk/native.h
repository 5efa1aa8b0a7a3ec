// The GTK/WebKit objects behind a window, for code that is itself platform code (tests of
// this backend, platform components). Main thread only; null when the window is gone.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webshell/core/window.h"

namespace webshell::gtk {

WebKitWebView* native_web_view(const WebView& view);
GtkWindow* native_window(const NativeWindow& window);

}  // namespace webshell::gtk
