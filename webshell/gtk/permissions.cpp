/*
 * Answers a view's microphone and camera requests by asking the user once per origin and device
 * set, with answers kept in a store attached to the view's web context. on_permission_request
 * first settles the cases it can answer at once: no window, no nameable origin, or an answer
 * already given. A request for a question still open joins that question. Otherwise the request
 * gets a new PendingQuestion and a MediaAnswer for the prompt. Calling that answer, or dropping it
 * uncalled, settles the question and answers every request queued on it.
 */
#include "webshell/gtk/permissions.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "webshell/gtk/backend_state.h"
#include "webshell/url/url.h"

namespace webshell::gtk {
namespace {

using AnswerKey = std::pair<std::string, MediaDevices>;
struct PendingQuestion;

// The user's answers for one web context, which lives as long as the run.
struct MediaAnswers {
  // Only answers given through a MediaAnswer land here; a question dropped unanswered stores
  // nothing, so the next request asks again.
  std::map<AnswerKey, bool> answered;
  // A question still open: further requests for the same origin and devices wait for it.
  std::map<AnswerKey, std::weak_ptr<PendingQuestion>> asking;
};

// Held strongly only through copies of its MediaAnswer, so it lives until that answer is called or
// the last copy is dropped.
struct PendingQuestion {
  std::shared_ptr<MediaAnswers> answers;
  AnswerKey key;
  std::vector<GObjectRef<WebKitPermissionRequest>> requests;
  // Guards against a second answer, since a called answer is still followed by the destructor.
  bool settled = false;

  PendingQuestion(std::shared_ptr<MediaAnswers> store, AnswerKey asked)
      : answers(std::move(store)), key(std::move(asked)) {}
  PendingQuestion(const PendingQuestion&) = delete;
  PendingQuestion& operator=(const PendingQuestion&) = delete;
  // Nobody answered (the window and its prompt went away): deny, and ask again next time.
  ~PendingQuestion() { settle(false, false); }

  void settle(bool allowed, bool remember) {
    if (settled) return;
    settled = true;
    if (remember) answers->answered[key] = allowed;
    auto open = answers->asking.find(key);
    if (open != answers->asking.end()) {
      std::shared_ptr<PendingQuestion> current = open->second.lock();
      // The open entry is erased only if it has expired or still points at this question. Inside
      // the destructor, lock() already yields null, so the entry is erased there too.
      if (!current || current.get() == this) answers->asking.erase(open);
    }
    // The list is emptied before WebKit is answered, and the moved references are released when
    // the loop ends.
    std::vector<GObjectRef<WebKitPermissionRequest>> waiting = std::move(requests);
    for (const auto& request : waiting) {
      if (allowed) {
        webkit_permission_request_allow(request.get());
      } else {
        webkit_permission_request_deny(request.get());
      }
    }
  }
};

constexpr const char* kAnswersKey = "webshell-media-answers";

// The store is kept as a heap shared_ptr in the context's object data, made on first use and
// deleted by the destroy notify. Each pending question holds its own copy, so the store outlives
// the context for them.
std::shared_ptr<MediaAnswers> answers_of(WebKitWebView* view) {
  GObject* context = G_OBJECT(webkit_web_view_get_context(view));
  auto* held = static_cast<std::shared_ptr<MediaAnswers>*>(g_object_get_data(context, kAnswersKey));
  if (held == nullptr) {
    held = new std::shared_ptr<MediaAnswers>(std::make_shared<MediaAnswers>());
    g_object_set_data_full(context, kAnswersKey, held, [](gpointer data) {
      delete static_cast<std::shared_ptr<MediaAnswers>*>(data);
    });
  }
  return *held;
}

// scheme://host[:port] of the shown document; none for documents without a host (data:,
// about:blank, file:), which cannot be named to the user.
std::optional<std::string> nameable_origin(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin();
  // An opaque "null" origin with a non-empty host is rebuilt from scheme and host, plus ":port"
  // when the address has one.
  if (origin != "null") return origin;
  std::optional<std::string_view> host = parsed->host();
  if (!host || host->empty()) return std::nullopt;
  origin = std::string(parsed->scheme()) + "://" + std::string(*host);
  if (auto port = parsed->port()) origin += ":" + std::to_string(*port);
  return origin;
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  // The answer is taken out of its slot, so it runs at most once. The slot itself is freed by the
  // signal's destroy notify.
  MediaAnswer answer = std::exchange(*static_cast<MediaAnswer*>(data), nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Escape and closing the dialog are a deny, like the button.
  if (answer) answer(response == GTK_RESPONSE_ACCEPT);
}

void ask_with_dialog(GtkWindow* parent, const MediaQuestion& question, MediaAnswer answer) {
  std::string text =
      "Allow " + question.origin + " to " + std::string(media_purpose(question.devices)) + "?";
  // Plain text, never markup: the origin comes from the page.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT, "Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter and the default action deny.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // Destroyed with the dialog, also when the parent window takes the dialog with it unanswered.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_dialog_response), new MediaAnswer(std::move(answer)),
      [](gpointer data, GClosure*) { delete static_cast<MediaAnswer*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  // Any other kind of request returns FALSE, so WebKit's own answer applies.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  // Screen sharing is not offered.
  if (webkit_user_media_permission_is_for_display_device(media)) return FALSE;
  bool audio = webkit_user_media_permission_is_for_audio_device(media);
  bool video = webkit_user_media_permission_is_for_video_device(media);
  if (!audio && !video) return FALSE;
  // For example, audio only gives kMicrophone, and both give kMicrophoneAndCamera.
  MediaDevices devices = audio && video ? MediaDevices::kMicrophoneAndCamera
                         : audio        ? MediaDevices::kMicrophone
                                        : MediaDevices::kCamera;

  auto* entry = static_cast<WindowEntry*>(data);
  GtkWindow* window = entry->window.get();
  std::optional<std::string> origin = nameable_origin(entry->committed_uri);
  // A window being destroyed or a page without a nameable origin is denied at once, and TRUE tells
  // WebKit the request is handled.
  if (window == nullptr || gtk_widget_in_destruction(GTK_WIDGET(window)) || !origin) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  AnswerKey key{*origin, devices};
  std::shared_ptr<MediaAnswers> answers = answers_of(view);
  if (auto known = answers->answered.find(key); known != answers->answered.end()) {
    if (known->second) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  // The request is answered later, so a reference is kept until the question settles.
  auto request_ref = GObjectRef<WebKitPermissionRequest>::retain(request);
  if (auto open = answers->asking.find(key); open != answers->asking.end()) {
    // If lock() fails, the old question is gone, and a new one replaces its expired entry below.
    if (std::shared_ptr<PendingQuestion> pending = open->second.lock()) {
      pending->requests.push_back(std::move(request_ref));
      return TRUE;
    }
  }
  auto pending = std::make_shared<PendingQuestion>(answers, key);
  pending->requests.push_back(std::move(request_ref));
  // Later requests for this key find the open question here, as a weak reference only.
  answers->asking[key] = pending;
  MediaAnswer answer = [pending](bool allowed) { pending->settle(allowed, true); };
  pending.reset();  // the answer alone keeps the question open
  const MediaPrompt& chosen = backend_state(*entry->runtime).media_prompt;
  // An empty prompt from set_media_prompt falls back to the modal dialog.
  MediaPrompt prompt = chosen ? chosen : MediaPrompt(ask_with_dialog);
  // The key's origin string is moved because the pending question already holds its own copy of
  // the key.
  prompt(window, MediaQuestion{std::move(key.first), devices}, std::move(answer));
  return TRUE;
}

}  // namespace

std::string_view media_purpose(MediaDevices devices) {
  switch (devices) {
    case MediaDevices::kMicrophone:
      return "use your microphone";
    case MediaDevices::kCamera:
      return "use your camera";
    case MediaDevices::kMicrophoneAndCamera:
      return "use your microphone and camera";
  }
  // Reached only for a value outside the three enumerators.
  return "use your microphone and camera";
}

void set_media_prompt(const ApplicationHandle& app, MediaPrompt prompt) {
  backend_state(detail::runtime_of(app)).media_prompt = std::move(prompt);
}

void connect_permissions(WindowEntry& entry) {
  WebKitWebView* view = entry.view.get();
  // Media capture is switched on in the view's settings before the request handler is connected.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  entry.connections.emplace_back(view, "permission-request", G_CALLBACK(on_permission_request),
                                 &entry);
}

}  // namespace webshell::gtk
