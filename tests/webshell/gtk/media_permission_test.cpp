// A page's getUserMedia on the real web view with WebKit's mock capture devices: the user's answer
// decides, and holds for the origin and devices for the rest of the run.
#include <vector>

#include "tests/webshell/gtk/fixture.h"
#include "webshell/gtk/native.h"
#include "webshell/gtk/permissions.h"

namespace corvale::testing {
namespace {

using webshell::gtk::MediaAnswer;
using webshell::gtk::MediaDevices;
using webshell::gtk::MediaQuestion;

// Awaits getUserMedia and tells what came of it: the number of tracks, or the error's name.
std::string capture(WebKitWebView* view, const std::string& constraints) {
  // The script uses `await` and `return` at its top level, so `call_page` runs it as the body of
  // an async function. A refusal comes back as a value, `{error: "NotAllowedError"}`, not as a
  // failed call. The tracks are stopped so that the mock devices are released before the next
  // request.
  PageAnswer answer = call_page(view,
                                "try {"
                                "  const s = await navigator.mediaDevices.getUserMedia(" +
                                    constraints +
                                    ");"
                                    "  const n = s.getTracks().length;"
                                    "  s.getTracks().forEach(t => t.stop());"
                                    "  return {tracks: n};"
                                    "} catch (e) { return {error: e.name}; }");
  // With no JSON from the page, the result is "no answer: " plus the call's error, so it never
  // equals an expected constant and the failure message shows why.
  return answer.json.value_or("no answer: " + answer.error);
}

// These are compared as exact strings with the JSON text returned by `call_page`. One track means
// audio only or video only; two tracks means both.
constexpr const char* kAllowed1 = R"({"tracks":1})";
constexpr const char* kAllowed2 = R"({"tracks":2})";
constexpr const char* kRefused = R"({"error":"NotAllowedError"})";

// One record per call of the prompt: the window the question was put over, and the question
// itself.
struct Asked {
  GtkWindow* parent;
  MediaQuestion question;
};

class MediaPermissionTest : public ShellTest {
 protected:
  // A window whose page captures from mock devices instead of hardware.
  webshell::WebWindow open(const webshell::Application& app, const std::string& label) {
    // Each label gets its own path on the same service, so "main" and "other" are different
    // documents of one origin.
    webshell::WebWindow window = open_window(app, label, service("/" + label));
    // This is set as soon as the window exists, before any page script asks for media.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view_of(window)),
                                                    TRUE);
    return window;
  }

  // The prompt answers every question with `answer` (none: drops it unanswered).
  void prompt_answering(const webshell::Application& app, std::optional<bool> answer) {
    // Replaces the application's media prompt. Every call is logged in `asked_` before any reply,
    // so prompts are counted even when left unanswered. With no `answer`, `reply` is never called
    // and the request is dropped.
    webshell::gtk::set_media_prompt(
        app.handle(),
        [this, answer](GtkWindow* parent, const MediaQuestion& question, MediaAnswer reply) {
          asked_.push_back(Asked{parent, question});
          if (answer) reply(*answer);
        });
  }

  // This is a fixture member, so it outlives each built application; tests that loop over cases
  // clear it themselves.
  std::vector<Asked> asked_;
};

TEST_F(MediaPermissionTest, AllowHoldsForTheOriginAndDevices) {
  webshell::Application app = build();
  prompt_answering(app, true);
  webshell::WebWindow main = open(app, "main");
  EXPECT_EQ(capture(view_of(main), "{audio: true}"), kAllowed1);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].question.origin, server().origin());
  EXPECT_EQ(asked_[0].question.devices, MediaDevices::kMicrophone);
  EXPECT_EQ(webshell::gtk::media_purpose(asked_[0].question.devices), "use your microphone");
  EXPECT_EQ(asked_[0].parent, webshell::gtk::native_window(main.native()));

  // Another document of the same origin, in another window: not asked again.
  webshell::WebWindow other = open(app, "other");
  EXPECT_EQ(capture(view_of(other), "{audio: true}"), kAllowed1);
  // The count stays at 1: the microphone allowed for this origin in "main" also covers the
  // document in "other".
  EXPECT_EQ(asked_.size(), 1u);

  // Other devices are another question.
  EXPECT_EQ(capture(view_of(other), "{audio: true, video: true}"), kAllowed2);
  // Asking for microphone and camera is a new question, even though the microphone alone was
  // already allowed.
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1].question.devices, MediaDevices::kMicrophoneAndCamera);
  EXPECT_EQ(asked_[1].parent, webshell::gtk::native_window(other.native()));
}

TEST_F(MediaPermissionTest, DenyHoldsAndAnUnansweredPromptAsksAgain) {
  struct Case {
    std::optional<bool> answer;
    std::size_t prompts_for_two_documents;
  };
  // Deny is remembered; a prompt that went away unanswered denies but is not remembered.
  const Case cases[] = {{false, 1u}, {std::nullopt, 2u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? "deny" : "unanswered");
    asked_.clear();
    // A new application per case: the unanswered case expects two prompts, so the deny remembered
    // in the first case must not reach this application.
    webshell::Application app = build();
    prompt_answering(app, c.answer);
    webshell::WebWindow main = open(app, "main");
    EXPECT_EQ(capture(view_of(main), "{audio: true}"), kRefused);
    webshell::WebWindow other = open(app, "other");
    EXPECT_EQ(capture(view_of(other), "{audio: true}"), kRefused);
    EXPECT_EQ(asked_.size(), c.prompts_for_two_documents);
  }
}

// ---- the dialog itself --------------------------------------------------------------------

GtkDialog* open_dialog() {
  // Keeps the last visible message dialog among the toplevels, or null. Hidden dialogs are
  // skipped, so one already answered does not count.
  GtkDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_DIALOG(item->data);
    }
  }
  // Frees only the list; the windows belong to GTK.
  g_list_free(toplevels);
  return found;
}

GtkDialog* wait_for_dialog() {
  GtkDialog* dialog = nullptr;
  // The assignment inside the predicate keeps the dialog found. On timeout it stays null, which
  // callers check with `ASSERT_NE`.
  spin_until([&] { return (dialog = open_dialog()) != nullptr; }, 10s);
  return dialog;
}

// Starts a request without waiting for it; `settled` then awaits its outcome.
void start_capture(WebKitWebView* view, const std::string& constraints) {
  // The promise is kept on `window.pending` and the script returns 1 at once, so the test can work
  // the dialog while the request waits. `settled` later awaits this same promise.
  PageAnswer started =
      call_page(view, "window.pending = navigator.mediaDevices.getUserMedia(" + constraints +
                          ").then(s => { s.getTracks().forEach(t => t.stop());"
                          " return {tracks: s.getTracks().length}; },"
                          " e => ({error: e.name})); return 1;");
  EXPECT_TRUE(started.json.has_value()) << started.error;
}

std::string settled(WebKitWebView* view) {
  // This reads the outcome of the last `start_capture` on this view.
  PageAnswer answer = call_page(view, "return await window.pending;");
  return answer.json.value_or("no answer: " + answer.error);
}

std::string text_of(GtkDialog* dialog) {
  gchar* text = nullptr;
  // This starts at TRUE, so the check below passes only if the property is actually read as false,
  // meaning the question is shown as plain text.
  gboolean markup = TRUE;
  g_object_get(dialog, "text", &text, "use-markup", &markup, nullptr);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  EXPECT_FALSE(markup);
  return result;
}

// No `prompt_answering` here, so the application shows its own dialog.
TEST_F(MediaPermissionTest, DialogOnTheRequestingWindow) {
  webshell::Application app = build();
  webshell::WebWindow main = open(app, "main");
  webshell::WebWindow other = open(app, "other");
  const std::string microphone = "Allow " + server().origin() + " to use your microphone?";

  // The window closes under an open question: nothing is remembered.
  start_capture(view_of(main), "{audio: true}");
  GtkDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(text_of(dialog), microphone);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)),
            webshell::gtk::native_window(main.native()));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  // Destroying the requesting window must also take its dialog away. The next request shows that
  // no answer was stored.
  gtk_widget_destroy(GTK_WIDGET(webshell::gtk::native_window(main.native())));
  EXPECT_TRUE(spin_until([] { return open_dialog() == nullptr; }, 5s));

  // Asked again; Deny is the default and Escape answers it.
  start_capture(view_of(other), "{audio: true}");
  dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(text_of(dialog), microphone);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)),
            webshell::gtk::native_window(other.native()));
  GtkWidget* deny = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_REJECT);
  ASSERT_NE(deny, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(deny)), "Deny");
  EXPECT_TRUE(gtk_widget_has_default(deny));
  // Escape goes through the dialog's key bindings. It must be handled, and it must answer the
  // question as Deny.
  EXPECT_TRUE(gtk_bindings_activate(G_OBJECT(dialog), GDK_KEY_Escape, GdkModifierType(0)));
  EXPECT_EQ(settled(view_of(other)), kRefused);
  EXPECT_EQ(open_dialog(), nullptr);

  // Remembered: refused without a dialog.
  EXPECT_EQ(capture(view_of(other), "{audio: true}"), kRefused);
  EXPECT_EQ(open_dialog(), nullptr);

  // The camera is another question; Allow lets it through.
  start_capture(view_of(other), "{video: true}");
  dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(text_of(dialog), "Allow " + server().origin() + " to use your camera?");
  GtkWidget* allow = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_NE(allow, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(allow)), "Allow");
  gtk_button_clicked(GTK_BUTTON(allow));
  EXPECT_EQ(settled(view_of(other)), kAllowed1);
}

// Two applications in one process. Only `quiet` gets the test prompt; `asking` keeps its dialog.
TEST_F(MediaPermissionTest, EachApplicationAsksItsOwnWay) {
  webshell::Application quiet = build();
  prompt_answering(quiet, true);
  webshell::Application asking = build();
  webshell::WebWindow answered = open(quiet, "main");
  webshell::WebWindow dialog_window = open(asking, "main");

  EXPECT_EQ(capture(view_of(answered), "{audio: true}"), kAllowed1);
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(open_dialog(), nullptr);

  // The other application keeps the dialog, and its own answers.
  start_capture(view_of(dialog_window), "{audio: true}");
  GtkDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)),
            webshell::gtk::native_window(dialog_window.native()));
  // Denying in `asking` leaves `asked_` at 1, so `quiet`'s prompt was not used for it.
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_REJECT)));
  EXPECT_EQ(settled(view_of(dialog_window)), kRefused);
  EXPECT_EQ(asked_.size(), 1u);
}

}  // namespace
}  // namespace corvale::testing
