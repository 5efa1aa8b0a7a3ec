/*
 * Builds and tracks the shell's windows. create_window makes a WindowEntry holding a web view, a
 * toplevel window and its accelerators, wires the window and view signals to it, registers it by
 * label in the backend state's table, and starts the load. The signal handlers then turn GTK and
 * WebKit events into listener notifications and hooks. on_destroy removes the entry, and posts an
 * exit request when the last window goes while the loop runs. Handlers receive the entry's raw
 * address, so after listeners or hooks that may close the window they look the label up again.
 * do_new_web_window runs create_window through call_on_main.
 */
#include "webshell/gtk/windows.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "webshell/core/app.h"
#include "webshell/core/backend.h"
#include "webshell/core/timeline.h"
#include "webshell/gtk/bridge_transport.h"
#include "webshell/gtk/downloads.h"
#include "webshell/gtk/file_drop.h"
#include "webshell/gtk/key_path.h"
#include "webshell/gtk/main_thread.h"
#include "webshell/gtk/menu_bar.h"
#include "webshell/gtk/navigation_policy.h"
#include "webshell/gtk/permissions.h"
#include "webshell/gtk/quit.h"
#include "webshell/gtk/window_geometry.h"

namespace webshell::gtk {
namespace {

// What an OpenerConfiguration carries: the opener's view, without keeping it alive.
struct OpenerToken {
  // Holds the opener weakly; create_window turns it back into a strong reference and fails when
  // the view is gone. It is not copyable, since a GWeakRef is cleared once, at its own address.
  GWeakRef view;
  explicit OpenerToken(WebKitWebView* opener) { g_weak_ref_init(&view, opener); }
  OpenerToken(const OpenerToken&) = delete;
  OpenerToken& operator=(const OpenerToken&) = delete;
  ~OpenerToken() { g_weak_ref_clear(&view); }
};

// None when the view has no address or the address does not parse.
std::optional<url::Url> view_url(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return std::nullopt;
  auto parsed = url::parse(uri);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

WebView web_view_of(WindowEntry& entry) {
  return WebView(entry.runtime->self(), entry.label);
}

void show(WindowEntry& entry) {
  // show_all runs at most once per entry, whether it comes from a committed load, from
  // ready-to-show or from create_window.
  if (entry.shown) return;
  entry.shown = true;
  gtk_widget_show_all(GTK_WIDGET(entry.window.get()));
}

// ---- window signals --------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The page answers first; the window closes on the view's "close" when it agrees.
  ask_to_close(*static_cast<WindowEntry*>(data));
  // TRUE stops GTK's default handling, which would destroy the window at once.
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  Runtime& runtime = *entry->runtime;
  // Listeners hear of it while the entry is still whole.
  notify_window_event(*entry, NativeWindowEvent{NativeWindowEvent::Kind::kDestroyed});
  BackendState& state = gtk::backend_state(runtime);
  auto it = state.windows.find(entry->label);
  // Only the entry that the table still holds for this label is removed.
  if (it == state.windows.end() || it->second.get() != entry) return;
  std::unique_ptr<WindowEntry> gone = std::move(it->second);
  state.windows.erase(it);
  // A Quit that is waiting on this window goes on without it.
  forget_for_quit(runtime, gone->label);
  gone.reset();  // `entry` is dangling from here on
  bool running = false;
  {
    // closed and loop are read under post_mutex. An exit with code 0 is posted only when the last
    // window went while the loop runs.
    std::lock_guard lock(state.post_mutex);
    running = !state.closed && state.loop != nullptr;
  }
  if (running && state.windows.empty()) runtime.backend->post_exit_request(runtime, 0);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  Runtime& runtime = *entry->runtime;
  // The label is copied so the entry can be checked again after the listeners ran.
  std::string label = entry->label;
  int scale = scale_of(*entry);
  int x = 0;
  int y = 0;
  // The position comes from GTK rather than the event, and the size from the event less the
  // chrome. Each is reported only when it changed, and a move is reported before a resize.
  gtk_window_get_position(entry->window.get(), &x, &y);
  PhysicalPosition position{x * scale, y * scale};
  GdkRectangle content = content_of_window(*entry, event->width, event->height);
  PhysicalSize size{static_cast<std::uint32_t>(content.width * scale),
                    static_cast<std::uint32_t>(content.height * scale)};
  if (entry->last_position != position) {
    entry->last_position = position;
    NativeWindowEvent moved{NativeWindowEvent::Kind::kMoved};
    moved.position = position;
    notify_window_event(*entry, moved);
  }
  // The listeners may have closed the window.
  if (find_entry(runtime, label) != entry) return FALSE;
  if (entry->last_size != size) {
    entry->last_size = size;
    NativeWindowEvent resized{NativeWindowEvent::Kind::kResized};
    resized.size = size;
    notify_window_event(*entry, resized);
  }
  // FALSE lets the event go on to GTK's own handling.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  std::string label = entry->label;
  Runtime& runtime = *entry->runtime;
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    notify_window_event(*entry, NativeWindowEvent{NativeWindowEvent::Kind::kMaximizedChanged});
  }
  // Same recheck as in on_configure: a maximize listener may have closed the window.
  if (find_entry(runtime, label) != entry) return FALSE;
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    notify_window_event(*entry, NativeWindowEvent{NativeWindowEvent::Kind::kMinimizedChanged});
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  notify_window_event(*static_cast<WindowEntry*>(data),
                      NativeWindowEvent{NativeWindowEvent::Kind::kFocused});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  notify_window_event(*static_cast<WindowEntry*>(data),
                      NativeWindowEvent{NativeWindowEvent::Kind::kUnfocused});
  return FALSE;
}

// ---- web view signals ------------------------------------------------------------------

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  std::optional<PageLoadPhase> phase;
  switch (load_event) {
    case WEBKIT_LOAD_STARTED:
      // provisional makes on_uri_changed ignore address changes until the load commits.
      entry->provisional = true;
      phase = PageLoadPhase::kStarted;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      entry->provisional = false;
      // A commit means a live web process again. The previous document's state is dropped, and the
      // new address goes to send_admission before the window is shown.
      entry->web_process_ended = false;
      const gchar* uri = webkit_web_view_get_uri(view);
      entry->committed_uri = uri != nullptr ? uri : "";
      document_gone(*entry);
      send_admission(*entry, entry->committed_uri);
      if (!entry->shown) show(*entry);
      timeline_mark("load committed");
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      timeline_mark("load finished");
      entry->provisional = false;
      phase = PageLoadPhase::kFinished;
      break;
    default:
      break;
  }
  // Only Started and Finished reach the hook. Committed does not, and neither does an address that
  // fails to parse.
  if (!phase || !entry->page_load_hook) return;
  auto address = view_url(view);
  if (!address) return;
  // The hook is copied so the call does not run through the entry's own member while the hook
  // runs.
  PageLoadHook hook = entry->page_load_hook;
  hook(web_view_of(*entry), PageLoadEvent{std::move(*address), *phase});
}

// Same-document navigations change the address without a load; they never change the origin.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const gchar* uri = webkit_web_view_get_uri(view);
  // Ignored while a load is provisional, and before anything has committed.
  if (uri == nullptr || entry->provisional || entry->committed_uri.empty()) return;
  auto now = url::parse(uri);
  auto before = url::parse(entry->committed_uri);
  if (now && before && now->origin() == before->origin() && now->origin() != "null") {
    entry->committed_uri = uri;
  }
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (!entry->title_changed_hook) return;
  const gchar* title = webkit_web_view_get_title(view);
  TitleChangedHook hook = entry->title_changed_hook;
  // A page without a title reports an empty one.
  hook(web_view_of(*entry), title != nullptr ? title : "");
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Returning null refuses the window, so without a hook every window.open is refused.
  if (!entry->new_window_hook) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  auto address = url::parse(uri != nullptr ? uri : "");
  if (!address) return nullptr;
  // The page's size and position (window features) reach the new view only after "create";
  // they are applied on "ready-to-show".
  WindowOpenRequest open_request;
  open_request.opener.token = std::make_shared<OpenerToken>(view);
  Runtime& runtime = *entry->runtime;
  NewWindowHook hook = entry->new_window_hook;
  WindowOpenDecision decision = hook(*address, std::move(open_request));
  // The hook accepts by creating a window itself and naming it; WebKit then gets that window's
  // view.
  if (!decision.create) return nullptr;
  WindowEntry* created = find_entry(runtime, decision.create->label());
  if (created == nullptr) return nullptr;
  // The named window must have been created with this view as its opener, so a hook cannot hand
  // WebKit an unrelated view.
  if (created->opener != view) {
    std::fprintf(stderr, "the window %s was not created for this opener; the request is denied\n",
                 created->label.c_str());
    return nullptr;
  }
  return GTK_WIDGET(created->view.get());
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  if (properties != nullptr) webkit_window_properties_get_geometry(properties, &geometry);
  // The page's width and height are the content area's (its innerWidth and innerHeight).
  // When the page named none, WebKit fills in a window's whole size (the popup's own, or the
  // opener's): the popup then keeps the size it was created with.
  auto window_size_of = [](WindowEntry* window) {
    // -1 by -1 matches no geometry, and stands for a window that is gone.
    GdkRectangle size{0, 0, -1, -1};
    if (window != nullptr) gtk_window_get_size(window->window.get(), &size.width, &size.height);
    return size;
  };
  // Looked up among the live windows: the opener may be gone.
  GdkRectangle own = window_size_of(entry);
  GdkRectangle opener = window_size_of(find_entry(*entry->runtime, entry->opener));
  // Example: a popup is created at 800 by 600 and the page asks for nothing. WebKit gives 800 by
  // 600, the sizes match, and nothing changes. If the page asks for 400 by 300, the content is
  // resized to 400 by 300.
  bool filled_in = (geometry.width == own.width && geometry.height == own.height) ||
                   (geometry.width == opener.width && geometry.height == opener.height);
  if (geometry.width > 0 && geometry.height > 0 && !filled_in) {
    resize_content(*entry, geometry.width, geometry.height);
  }
  // An origin of 0,0 counts as no position asked.
  if (geometry.x != 0 || geometry.y != 0) {
    gtk_window_move(entry->window.get(), geometry.x, geometry.y);
  }
  show(*entry);
}

void on_view_close(WebKitWebView*, gpointer data) {
  on_page_agreed_to_close(*static_cast<WindowEntry*>(data));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  // Every other kind of dialog gets WebKit's default handling.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;
  }
  // TRUE when the shell took the question, so WebKit shows nothing itself.
  return ask_user_to_leave(*static_cast<WindowEntry*>(data), dialog) ? TRUE : FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // The next reload sees this flag; the next committed load clears it.
  entry->web_process_ended = true;
  document_gone(*entry);
  Runtime& runtime = *entry->runtime;
  if (runtime.content_terminated_hook) {
    // Copied before the call, as with the other hooks.
    ContentTerminatedHook hook = runtime.content_terminated_hook;
    hook(web_view_of(*entry));
  }
}

void connect_signals(WindowEntry& entry) {
  GtkWindow* window = entry.window.get();
  WebKitWebView* view = entry.view.get();
  auto& c = entry.connections;
  // Every handler gets the entry's address, which stays put because the table holds entries by
  // unique_ptr.
  c.emplace_back(window, "delete-event", G_CALLBACK(on_delete), &entry);
  c.emplace_back(window, "destroy", G_CALLBACK(on_destroy), &entry);
  c.emplace_back(window, "configure-event", G_CALLBACK(on_configure), &entry);
  c.emplace_back(window, "window-state-event", G_CALLBACK(on_window_state), &entry);
  c.emplace_back(window, "focus-in-event", G_CALLBACK(on_focus_in), &entry);
  c.emplace_back(window, "focus-out-event", G_CALLBACK(on_focus_out), &entry);
  c.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), &entry);
  c.emplace_back(view, "notify::uri", G_CALLBACK(on_uri_changed), &entry);
  c.emplace_back(view, "notify::title", G_CALLBACK(on_title_changed), &entry);
  c.emplace_back(view, "create", G_CALLBACK(on_create), &entry);
  c.emplace_back(view, "ready-to-show", G_CALLBACK(on_ready_to_show), &entry);
  c.emplace_back(view, "close", G_CALLBACK(on_view_close), &entry);
  c.emplace_back(view, "script-dialog", G_CALLBACK(on_script_dialog), &entry);
  c.emplace_back(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &entry);
}

GObjectRef<WebKitWebView> new_view(Runtime& runtime, WebKitUserContentManager* content,
                                   WebKitWebView* opener) {
  BackendState& state = gtk::backend_state(runtime);
  // The new-window hook judges every window.open, also one outside a user gesture; WebKit's
  // own popup blocker would drop those before the hook sees them.
  webkit_settings_set_javascript_can_open_windows_automatically(state.settings.get(), TRUE);
  gpointer object = nullptr;
  if (opener != nullptr) {
    // Shares the opener's web process and session, as window.open needs.
    object = g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                          content, "settings", state.settings.get(), nullptr);
  } else {
    // Without an opener, the view gets the shell's own web context.
    object =
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context.get(),
                     "user-content-manager", content, "settings", state.settings.get(), nullptr);
  }
  return GObjectRef<WebKitWebView>::retain(WEBKIT_WEB_VIEW(object));
}

}  // namespace

int scale_of(WindowEntry& entry) {
  // At least 1, so the divisions by scale elsewhere never divide by zero.
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(entry.window.get())));
}

WindowEntry* find_entry(Runtime& runtime, std::string_view label) {
  // Null when the backend state does not exist yet, or when no entry has this label.
  if (!gtk::find_backend_state(runtime)) return nullptr;
  auto& windows = gtk::backend_state(runtime).windows;
  auto it = windows.find(std::string(label));
  return it == windows.end() ? nullptr : it->second.get();
}

WindowEntry* find_entry(Runtime& runtime, WebKitWebView* view) {
  if (!gtk::find_backend_state(runtime) || view == nullptr) return nullptr;
  // A linear scan over the windows; null for a null view or for one that no window holds.
  for (auto& [label, entry] : gtk::backend_state(runtime).windows) {
    if (entry->view.get() == view) return entry.get();
  }
  return nullptr;
}

void notify_window_event(WindowEntry& entry, const NativeWindowEvent& event) {
  Runtime& runtime = *entry.runtime;
  // Listeners are copied, so one that adds a listener or closes the window does not disturb the
  // iteration.
  std::vector<WindowListener> listeners = entry.listeners;
  webshell::detail::notify_window_event(runtime, WebWindow(runtime.self(), entry.label), listeners,
                                        event);
}

void request_close(WindowEntry& entry) {
  // Emits delete-event, so the page is asked before the window goes.
  gtk_window_close(entry.window.get());
}

Result<WebWindow> create_window(Runtime& runtime, WebWindowOptions options) {
  BackendState& state = gtk::backend_state(runtime);
  // Labels must be unique and non-empty, because they key the window table.
  if (options.label.empty()) return fail("a window label must not be empty");
  if (state.windows.contains(options.label)) {
    return fail("a window labelled " + options.label + " already exists");
  }
  GObjectRef<WebKitWebView> opener;
  if (options.opener) {
    auto* token = static_cast<OpenerToken*>(options.opener->token.get());
    if (token == nullptr) return fail("the opener configuration is empty");
    // g_weak_ref_get returns a new reference or null, and adopt takes that reference over.
    opener =
        GObjectRef<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&token->view)));
    if (!opener) return fail("the opener's web view is gone");
  }

  auto entry = std::make_unique<WindowEntry>();
  entry->runtime = &runtime;
  entry->label = options.label;
  entry->title_changed_hook = std::move(options.title_changed_hook);
  entry->download_hook = std::move(options.download_hook);
  entry->new_window_hook = std::move(options.new_window_hook);
  entry->page_load_hook = std::move(options.page_load_hook);
  entry->navigation_hook = std::move(options.navigation_hook);
  entry->content = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  entry->view = new_view(runtime, entry->content.get(), opener.get());
  timeline_mark("web view created");
  // A raw pointer: this field does not keep the opener alive, and lookups through it find nothing
  // once the opener is gone.
  entry->opener = opener.get();
  entry->window = GObjectRef<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  entry->accelerators = GObjectRef<GtkAccelGroup>::adopt(gtk_accel_group_new());

  GtkWindow* window = entry->window.get();
  gtk_window_add_accel_group(window, entry->accelerators.get());
  gtk_window_set_title(window, options.title.c_str());
  if (state.default_icon) gtk_window_set_icon(window, state.default_icon.get());
  // A given position is applied as it is, before the window is shown.
  if (options.position) {
    gtk_window_move(window, static_cast<int>(options.position->x),
                    static_cast<int>(options.position->y));
  }

  // The bridge, the signals and the policies are all connected before the load below goes out, so
  // the first page meets them.
  install_bridge(*entry);
  connect_signals(*entry);
  connect_key_path(*entry);
  connect_download_policy(*entry);
  connect_navigation_policy(*entry);
  connect_permissions(*entry);
  if (options.file_drop_handler) connect_file_drop(*entry);

  WindowEntry& registered = *entry;
  // Registered before the load and before the component callbacks, which find the window by its
  // label.
  state.windows.emplace(options.label, std::move(entry));

  // The load goes out as soon as the view has its scripts and hooks: the web process then
  // starts while the window is put together, which nothing of the page can tell, since the
  // view is sized and shown before this returns to the main loop. A view created for an
  // opener's request gets that request from WebKit; a blank start would only race with it.
  bool for_opener = static_cast<bool>(opener);
  // A popup asked for with about:blank gets no load of its own; any other address loads here.
  if (!(for_opener && options.url.href() == "about:blank")) {
    webkit_web_view_load_uri(registered.view.get(), options.url.href().c_str());
    timeline_mark("load requested");
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu bar goes in before anything sizes the window: sizes are the web view's, and the
  // bar adds to the window.
  if (state.menu) {
    gtk_box_pack_start(GTK_BOX(box), build_menu_bar(runtime, registered, *state.menu), FALSE, FALSE,
                       0);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(registered.view.get()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  // Shown now so the menu bar has a natural height for chrome_height; the window itself stays
  // hidden.
  gtk_widget_show_all(box);
  // Sizes are the web view's: the menu bar, now packed, adds to the window.
  auto logical = [](const std::optional<LogicalSize>& size) -> std::optional<std::pair<int, int>> {
    if (!size) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(size->width), static_cast<int>(size->height)};
  };
  set_content_defaults(registered, logical(options.inner_size), logical(options.min_inner_size));
  timeline_mark("window created");

  ApplicationHandle handle = runtime.self();
  WebWindow result(handle, options.label);
  // Each component's on_window_created runs with the new window, and any of them may close it.
  for (const Component& component : runtime.components) {
    if (component.on_window_created) component.on_window_created(handle, result);
  }
  if (find_entry(runtime, options.label) != &registered)
    return fail("the window closed while it was set up");

  // Shown once WebKit says the page is ready when made for an opener.
  if (!for_opener) {
    // A popup waits for ready-to-show or its first committed load; every other window is shown
    // now.
    show(registered);
    timeline_mark("window shown");
  }
  return result;
}

Result<WebWindow> GtkBackend::do_new_web_window(const ApplicationHandle& app,
                                                WebWindowOptions options) {
  Runtime& runtime = webshell::detail::runtime_of(app);
  // Checked on the calling thread, before the main-thread call.
  if (!find_backend_state(runtime)) return fail("the application has no backend");
  auto made = call_on_main(
      runtime, [&runtime, &options]() { return create_window(runtime, std::move(options)); });
  // An empty answer means the main loop is not running.
  if (!made) return fail("the application is not running");
  return std::move(*made);
}

}  // namespace webshell::gtk
