/*
 * Implements the test view of the offline page: a GTK window holding a WebKit view in an ephemeral
 * context, with the local scheme registered from the embedded asset table. A user script injected
 * at document start wraps setTimeout and fetch and watches the status line. It posts each event to
 * the probeLog handler, and on_message appends it to the public vectors. Script evaluation,
 * snapshots and resizing are asynchronous in WebKit/GTK, so each call spins the main loop until
 * its callback lands or a timeout passes.
 */
#include "tests/dist/offline_page/offline_page_view.h"

#include <nlohmann/json.hpp>

#include <memory>

#include "tests/support/http_server.h"
#include "tests/support/main_loop.h"
#include "webshell/gtk/local_scheme.h"

namespace corvale::testing {
namespace {

using namespace std::chrono_literals;

// Reports the page's status texts, timers and fetches to the test. Timers of 15 s are held
// until the test fires them, so no test waits for real retry periods; the page is unchanged.
constexpr const char* kReporterScript = R"js(
(function () {
  if (window.__probeLog) return;
  var report = function (kind, value) {
    window.webkit.messageHandlers.probeLog.postMessage(JSON.stringify([kind, String(value)]));
  };
  var log = window.__probeLog = { pending: [] };
  log.fire = function () {
    var due = log.pending;
    log.pending = [];
    due.forEach(function (fn) { fn(); });
  };
  var realSetTimeout = window.setTimeout;
  window.setTimeout = function (fn, ms) {
    report("timer", ms);
    if (ms === 15000) { log.pending.push(fn); return 0; }
    return realSetTimeout.apply(window, arguments);
  };
  var realFetch = window.fetch;
  window.fetch = function (input) {
    report("fetch", input);
    return realFetch.apply(window, arguments);
  };
  var last = null;
  new MutationObserver(function () {
    var line = document.getElementById("status");
    if (line && line.textContent && line.textContent !== last) {
      last = line.textContent;
      report("status", last);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();
)js";

// Shared between run_script and its completion callback. finish picks the matching *_finish
// function for the call mode.
struct EvalState {
  bool done = false;
  std::string value;
  JSCValue* (*finish)(WebKitWebView*, GAsyncResult*, GError**) = nullptr;
};

// The static initializer runs gtk_init only once per process, however many views are built.
void gtk_init_once() {
  static const bool ready = [] {
    gtk_init(nullptr, nullptr);
    return true;
  }();
  (void)ready;
}

}  // namespace

// For example, local_policy("'self'") gives "... connect-src 'self'; base-uri 'none'; form-action
// 'none'", which lets the page fetch its own origin.
std::string local_policy(std::string_view connect_src) {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
         "'self' data:; connect-src " +
         std::string(connect_src) + "; base-uri 'none'; form-action 'none'";
}

// Letters, digits and *-._ pass through, a space becomes '+', and every other byte becomes %XX
// with uppercase hex. For example, "a b/" gives "a+b%2F", since '/' is 0x2F: u >> 4 = 2 and u & 15
// = 15 gives 'F'.
std::string form_urlencode(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

std::string offline_address(std::string_view target) {
  return "app://localhost/offline.html?target=" + form_urlencode(target);
}

// The probe server is destroyed when the function returns, so the port it held is released but
// still remembered.
std::uint16_t closed_port() {
  LoopbackHttpServer probe(
      [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response{}; });
  return probe.port();
}

// table_ is a member because the scheme handler receives its address, which is also why the view
// cannot be copied.
OfflinePageView::OfflinePageView(std::string content_policy, bool dark)
    : table_(embedded_asset_table()) {
  gtk_init_once();
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  context_ = webkit_web_context_new_ephemeral();
  webshell::gtk::register_local_scheme(context_, &table_, std::move(content_policy));

  // The reporter goes into the content manager before the view exists, so its document-start
  // injection covers the very first load.
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* reporter =
      webkit_user_script_new(kReporterScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, reporter);
  webkit_user_script_unref(reporter);
  // The signal is connected before the handler is registered, so no posted message can arrive
  // without a receiver.
  g_signal_connect(content_, "script-message-received::probeLog", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, "probeLog");

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  // The view sits in a shown 900x700 window so it has a real allocation, which resize and snapshot
  // depend on.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 900, 700);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

OfflinePageView::~OfflinePageView() {
  // Disconnecting first means a message arriving during teardown cannot reach a destroyed object.
  // Destroying the window takes the view with it before the content manager and context are
  // released.
  g_signal_handlers_disconnect_by_data(content_, this);
  gtk_widget_destroy(window_);
  g_object_unref(content_);
  g_object_unref(context_);
  spin_for(50ms);
}

void OfflinePageView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self_ptr) {
  auto* self = static_cast<OfflinePageView*>(self_ptr);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  // Parsing with exceptions off: malformed text yields a discarded value, which fails is_array and
  // is ignored. Entries of an unknown kind are dropped as well.
  const auto entry = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) {
    return;
  }
  const std::string kind = entry[0].get<std::string>();
  const std::string data = entry[1].get<std::string>();
  if (kind == "status") self->statuses.push_back(data);
  // The script sends every value through String(), so a delay arrives as text, e.g. "15000", and
  // stol turns it back into 15000.
  if (kind == "timer") self->timer_delays.push_back(std::stol(data));
  if (kind == "fetch") self->fetches.push_back(data);
}

void OfflinePageView::load(const std::string& address) {
  webkit_web_view_load_uri(view_, address.c_str());
  // Waits up to 15 s for the view to stop loading; a timeout is not reported to the caller.
  spin_until([&] { return !webkit_web_view_is_loading(view_); }, 15s);
}

std::string OfflinePageView::run_script(const std::string& script, bool async_function) {
  // Shared with the callback, which may arrive after a timed-out wait.
  auto state = std::make_shared<EvalState>();
  state->finish = async_function ? webkit_web_view_call_async_javascript_function_finish
                                 : webkit_web_view_evaluate_javascript_finish;
  auto* holder = new std::shared_ptr<EvalState>(state);
  auto done = [](GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<EvalState>> own(static_cast<std::shared_ptr<EvalState>*>(data));
    EvalState& st = **own;
    GError* error = nullptr;
    JSCValue* value = st.finish(WEBKIT_WEB_VIEW(source), res, &error);
    // On failure, finish returns null and sets error, leaving value as "", which is what eval
    // promises for a failed script.
    if (value) {
      char* text = jsc_value_to_string(value);
      st.value = text ? text : "";
      g_free(text);
      g_object_unref(value);
    }
    if (error) g_error_free(error);
    st.done = true;
  };
  if (async_function) {
    webkit_web_view_call_async_javascript_function(view_, script.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, done, holder);
  } else {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, done,
                                        holder);
  }
  spin_until([&] { return state->done; }, 10s);
  return state->value;
}

bool OfflinePageView::wait_for_js(const std::string& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The !!( ) coercion turns any truthy value into "true". A failed evaluation returns "" and
    // counts as false, and polling repeats every 30 ms until the deadline.
    if (eval("!!(" + condition + ")") == "true") return true;
    spin_for(30ms);
  }
  return false;
}

bool OfflinePageView::wait_for_statuses(std::size_t count, std::chrono::milliseconds timeout) {
  return spin_until([&] { return statuses.size() >= count; }, timeout);
}

int OfflinePageView::pending_retries() {
  const std::string n = eval("window.__probeLog.pending.length");
  // Returns -1 when the evaluation fails, for example when the page navigated away and __probeLog
  // is gone.
  return n.empty() ? -1 : std::stoi(n);
}

cairo_surface_t* OfflinePageView::snapshot() {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> holder(static_cast<std::shared_ptr<Shot>*>(data));
        (*holder)->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        (*holder)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  spin_until([&] { return shot->done; }, 10s);
  // Clearing the field hands the surface to the caller alone.
  cairo_surface_t* out = shot->surface;
  shot->surface = nullptr;
  return out;
}

void OfflinePageView::resize(int width, int height) {
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  // Waits up to 5 s until GTK has allocated exactly the requested size to the view.
  spin_until(
      [&] {
        return gtk_widget_get_allocated_width(GTK_WIDGET(view_)) == width &&
               gtk_widget_get_allocated_height(GTK_WIDGET(view_)) == height;
      },
      5s);
}

std::string OfflinePageView::uri() const {
  // Returns "" while the view has no URI yet.
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

}  // namespace corvale::testing
