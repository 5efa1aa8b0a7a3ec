// Application start, the run loop with its exit order, exit requests, event delivery and
// relaunch.
#include <glib/gstdio.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "webshell/core/app.h"
#include "webshell/core/engine_environment.h"
#include "webshell/core/timeline.h"
#include "webshell/gtk/bridge_script.h"
#include "webshell/gtk/bridge_transport.h"
#include "webshell/gtk/directories.h"
#include "webshell/gtk/downloads.h"
#include "webshell/gtk/local_scheme.h"
#include "webshell/gtk/main_thread.h"
#include "webshell/gtk/make_backend.h"
#include "webshell/gtk/menu_bar.h"
#include "webshell/gtk/quit.h"
#include "webshell/gtk/relaunch_target.h"
#include "webshell/gtk/windows.h"

extern char** environ;

namespace webshell {

BackendState::~BackendState() {
  // Windows still open (the run loop never ran, or was left early): no hooks any more.
  for (auto& [label, entry] : windows) {
    entry->connections.clear();
    gtk_widget_destroy(GTK_WIDGET(entry->window.get()));
  }
  windows.clear();
  if (loop != nullptr) g_main_loop_unref(loop);
}

namespace gtk {

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<GtkBackend>();
}

GtkBackend::GtkBackend() = default;
GtkBackend::~GtkBackend() = default;

void GtkBackend::release(BackendState* state) {
  if (state == nullptr) return;
  if (state->main_thread == std::this_thread::get_id()) {
    delete state;
    return;
  }
  // GTK and WebKit objects are released on the main thread only.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        delete static_cast<BackendState*>(data);
        return G_SOURCE_REMOVE;
      },
      state, nullptr);
}

namespace {

WebKitHardwareAccelerationPolicy acceleration_of(CompositingPolicy policy) {
  switch (policy) {
    case CompositingPolicy::kOff:
      return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    case CompositingPolicy::kAlways:
      return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    case CompositingPolicy::kAutomatic:
      break;
  }
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
}

// Persistent website data (the service keeps its login in cookies) under the data directory,
// caches under the cache directory; an ephemeral session when there is no place for them.
void create_web_context(Runtime& runtime) {
  BackendState& state = backend_state(runtime);
  const std::string& bundle_id = runtime.context.config.bundle_id;
  auto data = gtk::data_directory_for(bundle_id);
  auto cache_base = gtk::xdg_directory("XDG_CACHE_HOME", ".cache");
  std::string problem;
  if (!data) {
    problem = data.error().text;
  } else if (g_mkdir_with_parents((*data / "webkit").c_str(), 0700) != 0) {
    problem = "cannot create " + (*data / "webkit").string();
  }
  if (problem.empty()) {
    std::filesystem::path web_data = *data / "webkit";
    std::filesystem::path cache =
        cache_base ? *cache_base / bundle_id / "webkit" : web_data / "cache";
    auto manager = gtk::GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    state.context = gtk::GObjectRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    std::filesystem::path cookies = web_data / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(state.context.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return;
  }
  std::fprintf(stderr, "no place for website data (%s); this session's logins will not be kept\n",
               problem.c_str());
  state.ephemeral = true;
  state.context = gtk::GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
}

void load_default_icon(Runtime& runtime) {
  const auto& icon = runtime.context.default_window_icon;
  if (!icon || icon->width == 0 || icon->height == 0) return;
  std::size_t expected = static_cast<std::size_t>(icon->width) * icon->height * 4;
  if (icon->pixels.size() != expected) return;
  // The pixels are constant data: the pixbuf borrows them.
  backend_state(runtime).default_icon = gtk::GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
      static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr));
}

}  // namespace

Result<void> GtkBackend::do_initialize(Runtime& runtime) {
  if (runtime.compositing == CompositingPolicy::kOff) {
    // With this variable WebKit leaves accelerated compositing off in this process and in its
    // web processes without first setting up GL to find out whether it could use it: about
    // 0.1 s of start-up on software GL that the settings' policy alone does not save. It must
    // be in the environment before WebKit's first use and whenever WebKit starts a helper
    // process, so it stays; what the program launches does not inherit it.
    set_engine_environment("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string which = display != nullptr   ? std::string("DISPLAY=") + display
                        : wayland != nullptr ? std::string("WAYLAND_DISPLAY=") + wayland
                                             : std::string("no DISPLAY or WAYLAND_DISPLAY set");
    return fail("cannot open the display (" + which + ")");
  }
  timeline_mark("toolkit ready");
  state_.reset(new BackendState);
  BackendState* state = state_.get();
  state->main_thread = std::this_thread::get_id();

  state->settings = gtk::GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
  // A page taken back from the back-forward cache would keep running with the listeners its
  // view dropped when it left; every visit is a new document instead.
  webkit_settings_set_enable_page_cache(state->settings.get(), FALSE);
  webkit_settings_set_hardware_acceleration_policy(state->settings.get(),
                                                   acceleration_of(runtime.compositing));
  create_web_context(runtime);
  timeline_mark("web context built");
  if (runtime.context.assets) {
    gtk::register_local_scheme(state->context.get(), runtime.context.assets.get(),
                               runtime.context.config.content_policy.value_or(""));
  }
  gtk::connect_downloads(runtime);
  gtk::prepare_page_scripts(runtime);
  load_default_icon(runtime);
  return {};
}

bool GtkBackend::do_post(Runtime& runtime, std::function<void()> task) {
  return post(runtime, std::move(task));
}

void GtkBackend::do_ready(Runtime& runtime) {
  BackendState& state = *state_;
  if (runtime.menu_builder) {
    auto menu = runtime.menu_builder(runtime.self());
    if (menu) {
      state.menu = std::move(*menu);
    } else {
      std::fprintf(stderr, "failed to build the application menu: %s\n", menu.error().text.c_str());
    }
  } else {
    state.menu = default_menu(runtime);
  }
  timeline_mark("menu built");
}

void GtkBackend::do_open_loop(Runtime& runtime) {
  state_->loop = g_main_loop_new(nullptr, FALSE);
  // Held until the exit order is done (do_finish), so a second signal cannot cut it short.
  signals_ = std::make_unique<QuitSignals>(runtime);
}

void GtkBackend::do_run_loop(Runtime&) {
  BackendState& state = *state_;
  g_main_loop_run(state.loop);
  std::lock_guard lock(state.post_mutex);
  state.closed = true;
}

void GtkBackend::do_stop(Runtime&) {
  g_main_loop_quit(state_->loop);
}

void GtkBackend::do_finish(Runtime& runtime) {
  BackendState& state = *state_;
  // The shell's clean-up: close what is still open.
  std::vector<std::string> labels;
  for (const auto& [label, entry] : state.windows) labels.push_back(label);
  for (const std::string& label : labels) {
    if (WindowEntry* entry = find_entry(runtime, label)) {
      gtk_widget_destroy(GTK_WIDGET(entry->window.get()));
    }
  }
  // Answer the calls that other threads queued before the loop ended.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  g_main_loop_unref(state.loop);
  state.loop = nullptr;
  signals_.reset();
}

void GtkBackend::do_deliver_to_pages(Runtime& runtime, const std::optional<std::string>& label,
                                     const std::string& event, const Json& payload) {
  std::vector<std::string> targets;
  if (label) {
    targets.push_back(*label);
  } else {
    for (const auto& [name, entry] : state_->windows) targets.push_back(name);
  }
  for (const std::string& target : targets) {
    std::vector<std::uint64_t> handlers;
    std::uint64_t document = 0;
    {
      std::lock_guard lock(runtime.events.mutex);
      auto page = runtime.events.pages.find(target);
      if (page == runtime.events.pages.end()) continue;
      auto listeners = page->second.events.find(event);
      if (listeners == page->second.events.end()) continue;
      document = page->second.document;
      handlers.assign(listeners->second.begin(), listeners->second.end());
    }
    WindowEntry* entry = find_entry(runtime, target);
    if (entry == nullptr || handlers.empty()) continue;
    // Only the document that listened takes it, even if the view moved on meanwhile.
    send_event(*entry, document, event_message(event, handlers, payload));
  }
}

void GtkBackend::do_relaunch(Runtime&) {
  auto target = relaunch_target();
  if (!target) {
    std::fprintf(stderr, "relaunch failed: %s\n", target.error().text.c_str());
    std::exit(0);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(target->executable.c_str()));
  for (std::string& arg : target->arguments) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The program starts again as it was started, not with the shell's settings for WebKit.
  std::vector<std::string> environment = environment_for_children();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  int rc =
      posix_spawn(&child, target->executable.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    std::fprintf(stderr, "relaunch failed: cannot start %s: %s\n", target->executable.c_str(),
                 g_strerror(rc));
  }
  std::exit(0);
}

}  // namespace gtk
}  // namespace webshell
