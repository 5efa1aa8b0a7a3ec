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
// WebKit closes a page that does not take up the question within 50 ms, yet the page may ask
// the user afterwards all the same, and WebKit drops that answer: the shell asks instead.
constexpr const char* kLeaveQuestion = "Are you sure you want to leave this page?";
constexpr const char* kStayLabel = "Stay on Page";
constexpr const char* kLeaveLabel = "Leave Page";
// A page WebKit closed that neither answers nor asks the user is taken to have agreed: it hangs.
// A starved machine can hold a live page's question back for seconds, so the wait is long.
constexpr guint kUnresponsiveMs = 20000;

void continue_quit(Runtime& runtime);

void continue_later(Runtime& runtime) {
  std::weak_ptr<Runtime> weak = runtime.weak_self;
  post(runtime, [weak] {
    if (auto owner = weak.lock(); owner && gtk::find_backend_state(*owner)) continue_quit(*owner);
  });
}

// Closes the window outside WebKit's own signal, telling the listeners first.
void close_later(Runtime& runtime, const std::string& label) {
  std::weak_ptr<Runtime> weak = runtime.weak_self;
  post(runtime, [weak, label] {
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

struct QuestionRef {
  std::weak_ptr<Runtime> runtime;
  std::string label;
  std::uint64_t id = 0;
};

// The entry whose question `ref` is, while that question is still open.
WindowEntry* open_question(const QuestionRef& ref) {
  auto owner = ref.runtime.lock();
  if (!owner || !gtk::find_backend_state(*owner)) return nullptr;
  WindowEntry* entry = find_entry(*owner, ref.label);
  if (entry == nullptr || !entry->question || entry->question->id != ref.id) return nullptr;
  return entry;
}

void settle(WindowEntry& entry, bool agreed) {
  const bool for_quit = entry.question->for_quit;
  entry.question.reset();
  Runtime& runtime = *entry.runtime;
  if (!for_quit) {
    if (agreed) close_later(runtime, entry.label);
    return;
  }
  BackendState& state = gtk::backend_state(runtime);
  if (!state.quit_round || state.quit_round->asking != entry.label) return;
  if (agreed) {
    state.quit_round->asking.clear();
    continue_later(runtime);
  } else {
    state.quit_round.reset();  // the user stays: the Quit is over
  }
}

// The page's web process handles the question (and, while the user is being asked, nothing
// else) before this script, so its answer comes after the page's: without "close" before it,
// the user chose to stay.
void on_probe_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<QuestionRef> ref(static_cast<QuestionRef*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  WindowEntry* entry = open_question(*ref);
  if (entry == nullptr) return;
  const CloseQuestion& question = *entry->question;
  if (entry->web_process_ended) {
    settle(*entry, true);  // nothing left to lose there
  } else if (!question.closed) {
    settle(*entry, false);
  } else if (!question.asked_after_close) {
    settle(*entry, true);
  } else {
    settle(*entry, question.user_leaves.value_or(false));
  }
}

// The shell's own question, for a page WebKit closed before it asked.
struct LeaveQuestion {
  QuestionRef ref;
  WebKitScriptDialog* dialog = nullptr;  // owned; closed with the answer
  bool answered = false;

  void answer(bool leave) {
    if (answered) return;
    answered = true;
    if (WindowEntry* entry = open_question(ref)) entry->question->user_leaves = leave;
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
    webkit_script_dialog_close(dialog);  // the page goes on, and the probe answers after this
  }
  ~LeaveQuestion() {
    answer(false);  // gone unanswered, with its window: the page must not stay blocked
    webkit_script_dialog_unref(dialog);
  }
};

void on_leave_response(GtkDialog* box, gint response, gpointer data) {
  static_cast<LeaveQuestion*>(data)->answer(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_unresponsive(gpointer data) {
  const auto& ref = *static_cast<QuestionRef*>(data);
  WindowEntry* entry = open_question(ref);
  if (entry != nullptr && entry->question->closed && !entry->question->asked_after_close) {
    settle(*entry, true);
  }
  return G_SOURCE_REMOVE;
}

void ask(WindowEntry& entry) {
  Runtime& runtime = *entry.runtime;
  CloseQuestion& question = *entry.question;
  question.id = ++gtk::backend_state(runtime).last_question;
  QuestionRef ref{runtime.weak_self, entry.label, question.id};
  GObjectRef<WebKitWebView> view = entry.view;
  // Without a handler (or a web process) the page agrees inside this call.
  webkit_web_view_try_close(view.get());
  WindowEntry* still_open = open_question(ref);
  if (still_open == nullptr) return;
  still_open->question->awaiting_answer = true;
  webkit_web_view_evaluate_javascript(view.get(), "0", -1, kProbeWorld, nullptr, nullptr,
                                      on_probe_answered, new QuestionRef(std::move(ref)));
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
    if (entry->question) {
      // Already asked to close: its answer serves the Quit too.
      entry->question->for_quit = true;
      return;
    }
    entry->question = CloseQuestion{.for_quit = true};
    ask(*entry);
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
  if (entry.question) return;  // the page is being asked already
  entry.question = CloseQuestion{};
  ask(entry);
}

void on_page_agreed_to_close(WindowEntry& entry) {
  if (!entry.question) {
    close_later(*entry.runtime, entry.label);  // the page closed itself
    return;
  }
  CloseQuestion& question = *entry.question;
  if (!question.awaiting_answer) {
    settle(entry, true);  // agreed inside WebKit's try-close
    return;
  }
  if (question.closed) return;
  question.closed = true;
  // Agreement, or WebKit gave up waiting: the probe's answer tells which.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kUnresponsiveMs, on_unresponsive,
                     new QuestionRef{entry.runtime->weak_self, entry.label, question.id},
                     [](gpointer data) { delete static_cast<QuestionRef*>(data); });
}

bool ask_user_to_leave(WindowEntry& entry, WebKitScriptDialog* dialog) {
  if (!entry.question || !entry.question->closed || entry.question->asked_after_close) {
    return false;  // WebKit asks, and acts on the answer itself
  }
  entry.question->asked_after_close = true;
  GtkWidget* box =
      gtk_message_dialog_new(entry.window.get(), GTK_DIALOG_DESTROY_WITH_PARENT,
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kLeaveQuestion);
  gtk_dialog_add_buttons(GTK_DIALOG(box), kStayLabel, GTK_RESPONSE_CANCEL, kLeaveLabel,
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  auto* question =
      new LeaveQuestion{QuestionRef{entry.runtime->weak_self, entry.label, entry.question->id},
                        webkit_script_dialog_ref(dialog)};
  g_object_set_data_full(G_OBJECT(box), "webshell-leave-question", question,
                         [](gpointer data) { delete static_cast<LeaveQuestion*>(data); });
  g_signal_connect(box, "response", G_CALLBACK(on_leave_response), question);
  gtk_widget_show(box);
  return true;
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
