#include "webshell/gtk/quit.h"

#include <glib-unix.h>
#include <signal.h>

#include <memory>
#include <string>
#include <utility>

#include "webshell/core/backend.h"
#include "webshell/gtk/main_thread.h"
#include "webshell/gtk/windows.h"

namespace webshell::gtk {
namespace {

// A script world of the shell's own, so the page's globals play no part in the answer.
constexpr const char* kProbeWorld = "webshell-quit";

void continue_quit(Runtime& runtime);

void continue_later(Runtime& runtime) {
  std::weak_ptr<Runtime> weak = runtime.weak_self;
  post(runtime, [weak] {
    if (auto owner = weak.lock(); owner && gtk::find_backend_state(*owner)) continue_quit(*owner);
  });
}

struct Probe {
  std::weak_ptr<Runtime> runtime;
  std::string label;
  std::uint64_t round = 0;
};

// The page's web process handles the question (and, while WebKit's dialog is open, nothing
// else) before this script, and an agreement reaches us as "close" before the script's answer.
// So an answer that arrives while the page is still being asked means the user chose to stay.
void on_probe_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  auto owner = probe->runtime.lock();
  if (!owner || !gtk::find_backend_state(*owner)) return;
  BackendState& state = gtk::backend_state(*owner);
  if (!state.quit_round || state.quit_round->id != probe->round ||
      state.quit_round->asking != probe->label) {
    return;
  }
  WindowEntry* entry = find_entry(*owner, probe->label);
  if (entry != nullptr && entry->asked_for_quit && !entry->web_process_ended) {
    entry->asked_for_quit = false;
    state.quit_round.reset();  // the user stays: the Quit is over
    return;
  }
  // The window or its web process is gone: nothing left to lose there.
  if (entry != nullptr) entry->asked_for_quit = false;
  state.quit_round->asking.clear();
  continue_quit(*owner);
}

void continue_quit(Runtime& runtime) {
  BackendState& state = gtk::backend_state(runtime);
  while (state.quit_round && state.quit_round->asking.empty()) {
    QuitRound& round = *state.quit_round;
    if (round.remaining.empty()) {
      int code = round.code;
      state.quit_round.reset();
      runtime.backend->post_exit_request(runtime, code);
      return;
    }
    std::string label = std::move(round.remaining.front());
    round.remaining.erase(round.remaining.begin());
    WindowEntry* entry = find_entry(runtime, label);
    if (entry == nullptr) continue;
    round.asking = label;
    const std::uint64_t id = round.id;
    entry->asked_for_quit = true;
    GObjectRef<WebKitWebView> view = entry->view;
    // Without a handler (or a web process) the page agrees inside this call.
    webkit_web_view_try_close(view.get());
    if (!state.quit_round || state.quit_round->id != id) return;
    if (state.quit_round->asking.empty()) continue;
    auto* probe = new Probe{runtime.weak_self, label, id};
    webkit_web_view_evaluate_javascript(view.get(), "0", -1, kProbeWorld, nullptr, nullptr,
                                        on_probe_answered, probe);
    return;
  }
}

gboolean on_quit_signal(gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Runtime>*>(data);
  if (auto owner = weak->lock(); owner && gtk::find_backend_state(*owner)) {
    owner->backend->post_exit_request(*owner, 0);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void ask_to_close(WindowEntry& entry) {
  GObjectRef<WebKitWebView> view = entry.view;
  // "close" follows when the page agrees, perhaps inside this call; `entry` may be gone then.
  webkit_web_view_try_close(view.get());
}

void on_page_agreed_to_close(WindowEntry& entry) {
  Runtime& runtime = *entry.runtime;
  BackendState& state = gtk::backend_state(runtime);
  if (entry.asked_for_quit) {
    entry.asked_for_quit = false;
    if (state.quit_round && state.quit_round->asking == entry.label) {
      state.quit_round->asking.clear();
      continue_later(runtime);
    }
    return;
  }
  // Closed later, outside WebKit's own signal.
  std::weak_ptr<Runtime> weak = runtime.weak_self;
  post(runtime, [weak, label = entry.label] {
    auto owner = weak.lock();
    if (!owner || !gtk::find_backend_state(*owner)) return;
    WindowEntry* found = find_entry(*owner, label);
    if (found == nullptr) return;
    notify_window_event(*found, NativeWindowEvent{NativeWindowEvent::Kind::kCloseRequested});
    // The listeners may have closed it already.
    found = find_entry(*owner, label);
    if (found != nullptr) gtk_widget_destroy(GTK_WIDGET(found->window.get()));
  });
}

void forget_for_quit(Runtime& runtime, const std::string& label) {
  BackendState& state = gtk::backend_state(runtime);
  if (state.quit_round && state.quit_round->asking == label) {
    state.quit_round->asking.clear();
    continue_later(runtime);
  }
}

void request_quit(Runtime& runtime, int code) {
  BackendState& state = gtk::backend_state(runtime);
  if (runtime.backend->exiting() || state.quit_round) return;
  QuitRound round;
  round.id = ++state.last_quit_round;
  round.code = code;
  for (const auto& [label, entry] : state.windows) round.remaining.push_back(label);
  state.quit_round = std::move(round);
  continue_quit(runtime);
}

QuitSignals::QuitSignals(Runtime& runtime) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    sources_.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signo, on_quit_signal, new std::weak_ptr<Runtime>(runtime.weak_self),
        [](gpointer data) { delete static_cast<std::weak_ptr<Runtime>*>(data); }));
  }
}

QuitSignals::~QuitSignals() {
  // The signals' default actions come back with the last source.
  for (guint source : sources_) g_source_remove(source);
}

}  // namespace webshell::gtk
