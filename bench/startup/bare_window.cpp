// The reference for the start-up benchmark: the smallest GTK 3 + WebKitGTK 4.1 window that
// loads one address, with nothing of the shell around it.
//   bare_window URL [--compositing=on|off|env] [--context=own|default]
// --compositing=on and off set WebKit's hardware acceleration policy (ALWAYS, NEVER); env leaves
// it alone, for a start with WEBKIT_DISABLE_COMPOSITING_MODE=1 in the environment. The web
// context is by default the window's own, with website data, caches and cookies kept where the
// program keeps them (under XDG_DATA_HOME and XDG_CACHE_HOME), so that a second start finds them;
// --context=default uses WebKit's default context instead.
// With WEBSHELL_STARTUP_TIMELINE=1 it prints the same start-up timeline as the shell.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const bool timeline = [] {
  const char* value = std::getenv("WEBSHELL_STARTUP_TIMELINE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}();

void mark(const char* step) {
  if (!timeline) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "[timeline] %lld.%06ld %s\n", static_cast<long long>(now.tv_sec),
               now.tv_nsec / 1000, step);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("load committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("load finished");
}

WebKitWebContext* own_context() {
  std::string data = std::string(g_get_user_data_dir()) + "/com.corvale.bench/webkit";
  std::string cache = std::string(g_get_user_cache_dir()) + "/com.corvale.bench/webkit";
  g_mkdir_with_parents(data.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [--compositing=on|off|env] [--context=own|default]\n",
                 argv[0]);
    return 2;
  }
  const char* compositing = "on";
  bool default_context = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--compositing=", 14) == 0) compositing = argv[i] + 14;
    if (std::strcmp(argv[i], "--context=default") == 0) default_context = true;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  mark("toolkit ready");
  WebKitWebContext* context = default_context ? nullptr : own_context();
  mark("web context built");
  WebKitSettings* settings = webkit_settings_new();
  if (std::strcmp(compositing, "env") != 0) {
    webkit_settings_set_hardware_acceleration_policy(
        settings, std::strcmp(compositing, "off") == 0
                      ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  GtkWidget* view = context != nullptr
                        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "settings", settings, nullptr))
                        : webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  mark("web view created");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  mark("window created");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  mark("load requested");
  gtk_widget_show_all(window);
  mark("window shown");
  gtk_main();
  return 0;
}
