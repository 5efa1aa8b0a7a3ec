// Quit and close requests on real windows let the pages answer their "beforeunload" first:
// the program keeps running while the question is open, a page that stays keeps everything,
// and the exit order runs once every page agreed.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/webshell/gtk/fixture.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {
namespace {

using Kind = webshell::RunLoopEvent::Kind;

// A page with unsaved work: it asks before it goes, and tells the service when it was asked.
constexpr const char* kEditorPage = R"(<!doctype html><title>Editor</title><body><p>draft</p>
<script>
window.addEventListener('beforeunload', function (e) {
  fetch('/asked', {keepalive: true});
  e.preventDefault();
  e.returnValue = 'unsaved';
});
</script></body>)";
// The same, but it takes a while over the question: WebKit closes the page before it asks.
constexpr const char* kSlowEditorPage = R"(<!doctype html><title>Slow</title><body><p>draft</p>
<script>
window.addEventListener('beforeunload', function (e) {
  const start = Date.now();
  while (Date.now() - start < 400) {}
  e.preventDefault();
  e.returnValue = 'unsaved';
});
</script></body>)";
constexpr const char* kPlainPage = "<!doctype html><title>Plain</title><p>plain</p>";

GtkMenuItem* find_item(GtkWidget* widget, const char* label) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (text != nullptr && std::string(text) == label) return GTK_MENU_ITEM(widget);
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      if (GtkMenuItem* found = find_item(submenu, label)) return found;
    }
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkMenuItem* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = find_item(GTK_WIDGET(c->data), label);
  }
  g_list_free(children);
  return found;
}

// A click into the page: WebKit asks the user only on pages the user has interacted with.
void click_into(WebKitWebView* view) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = 20;
    event->button.y = 20;
    event->button.button = 1;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// The questions put to the user: WebKit's, or the shell's own when WebKit had given up on a
// page that was slow to take up the question. The test answers them.
struct Questions {
  struct Open {
    WebKitScriptDialog* webkit = nullptr;
    GtkDialog* shell = nullptr;
  };
  std::vector<Open> open;
  std::vector<GtkWidget*> seen;  // the shell's, held so that their addresses stay theirs
  int asked = 0;
  int asked_by_shell = 0;

  static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) !=
        WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      return FALSE;
    }
    auto* self = static_cast<Questions*>(data);
    self->open.push_back({.webkit = webkit_script_dialog_ref(dialog)});
    ++self->asked;
    return TRUE;
  }
  void watch(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(&Questions::on_dialog), this);
  }
  // How many questions were put so far (the shell's are found among the windows).
  int count() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      auto* widget = GTK_WIDGET(w->data);
      if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget) ||
          std::find(seen.begin(), seen.end(), widget) != seen.end()) {
        continue;
      }
      seen.push_back(GTK_WIDGET(g_object_ref(widget)));
      open.push_back({.shell = GTK_DIALOG(widget)});
      ++asked;
      ++asked_by_shell;
    }
    g_list_free(windows);
    return asked;
  }
  void answer(bool leave) {
    ASSERT_FALSE(open.empty());
    Open question = open.front();
    open.erase(open.begin());
    if (question.shell != nullptr) {
      gtk_dialog_response(question.shell, leave ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
      return;
    }
    webkit_script_dialog_confirm_set_confirmed(question.webkit, leave);
    webkit_script_dialog_close(question.webkit);
    webkit_script_dialog_unref(question.webkit);
  }
  ~Questions() {
    while (!open.empty()) answer(false);
    for (GtkWidget* widget : seen) g_object_unref(widget);
  }
};

class QuitTest : public ShellTest {
 protected:
  QuitTest() {
    server().set_handler([](const LoopbackHttpServer::Request& request) {
      LoopbackHttpServer::Response response;
      response.body = request.path.starts_with("/editor") ? kEditorPage
                      : request.path.starts_with("/slow") ? kSlowEditorPage
                                                          : kPlainPage;
      return response;
    });
  }

  // Runs the loop; `scenario` runs inside it once "main" shows `main_path`.
  int run(const std::string& main_path, std::function<void(webshell::ApplicationHandle)> scenario) {
    webshell::ApplicationBuilder builder;
    webshell::Component recorder;
    recorder.name = "recorder";
    recorder.on_run_event = [this](const webshell::ApplicationHandle& app,
                                   const webshell::RunLoopEvent& e) {
      if (e.kind == Kind::kExitRequested) {
        // The exit order runs while the windows are still there to be asked for their state.
        exit_requested_with = webshell::list_web_windows(app).size();
      }
      if (e.kind == Kind::kExit) exited = true;
    };
    recorder.on_window_event = [this](const webshell::ApplicationHandle&,
                                      const webshell::WebWindow& window,
                                      const webshell::NativeWindowEvent& e) {
      if (e.kind == webshell::NativeWindowEvent::Kind::kCloseRequested) {
        close_requests.push_back(window.label());
      }
    };
    builder.add_component(std::move(recorder));
    RunDeadline deadline;
    builder.set_setup_hook([this, main_path, scenario, &deadline](
                               const webshell::ApplicationHandle& app) -> webshell::Result<void> {
      deadline.start(app, 60s);
      open(app, "main", main_path);
      scenario(app);
      return {};
    });
    webshell::Application app = build(std::move(builder));
    return webshell::run_application_until_exit(std::move(app), {});
  }

  // Opens the window and waits until its page loaded; the page gets a click.
  void open(const webshell::ApplicationHandle& app, const std::string& label,
            const std::string& path) {
    webshell::WebWindowOptions options;
    options.label = label;
    options.url = parse_or_die(service(path));
    auto loaded = std::make_shared<bool>(false);
    options.page_load_hook = [loaded](const webshell::WebView&, const webshell::PageLoadEvent& e) {
      if (e.phase == webshell::PageLoadPhase::kFinished) *loaded = true;
    };
    auto window = webshell::new_web_window(app, std::move(options));
    ASSERT_TRUE(window.has_value()) << window.error().text;
    ASSERT_TRUE(spin_until([&] { return *loaded; }, 20s)) << label << " never loaded";
    WebKitWebView* view = webshell::gtk::native_web_view(window->webview());
    questions.watch(view);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }, 10s));
    click_into(view);
    // The click has reached the page once a script sent after it has run.
    ASSERT_TRUE(call_page(view, "return 1;").json.has_value());
  }

  void quit(const webshell::ApplicationHandle& app) {
    auto main = webshell::find_web_window(app, "main");
    ASSERT_TRUE(main.has_value());
    GtkWindow* window = webshell::gtk::native_window(main->native());
    GtkMenuItem* item = find_item(GTK_WIDGET(window), "_Quit");
    ASSERT_NE(item, nullptr);
    gtk_menu_item_activate(item);
  }

  // Nothing ends while a question is open, however long it stays open.
  void expect_still_running(const webshell::ApplicationHandle& app, std::size_t windows) {
    spin_for(700ms);
    EXPECT_FALSE(exit_requested_with.has_value());
    EXPECT_EQ(webshell::list_web_windows(app).size(), windows);
  }

  Questions questions;
  std::optional<std::size_t> exit_requested_with;
  bool exited = false;
  std::vector<std::string> close_requests;
};

TEST_F(QuitTest, QuitWaitsForTheAnswerAndAPageThatStaysKeepsTheProgram) {
  int code = run("/editor", [this](webshell::ApplicationHandle app) {
    quit(app);
    ASSERT_TRUE(spin_until([&] { return questions.count() == 1; }, 15s))
        << "the page was not asked";
    expect_still_running(app, 1);
    questions.answer(false);  // stay
    expect_still_running(app, 1);
    EXPECT_EQ(questions.count(), 1);

    // Asked again; leaving runs the exit order with the window still open.
    quit(app);
    ASSERT_TRUE(spin_until([&] { return questions.count() == 2; }, 15s));
    expect_still_running(app, 1);
    questions.answer(true);
    EXPECT_TRUE(spin_until([&] { return exit_requested_with.has_value(); }, 15s));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(exit_requested_with, std::optional<std::size_t>(1));
  EXPECT_TRUE(exited);
  EXPECT_GE(server().request_count("/asked"), 2u);
  EXPECT_TRUE(close_requests.empty());
}

TEST_F(QuitTest, QuitAsksEveryWindowInTurnAndAPageWithoutHandlerAgreesAtOnce) {
  int code = run("/plain", [this](webshell::ApplicationHandle app) {
    open(app, "popup-0", "/editor");
    quit(app);
    ASSERT_TRUE(spin_until([&] { return questions.count() == 1; }, 15s));
    expect_still_running(app, 2);
    questions.answer(false);
    expect_still_running(app, 2);
    quit(app);
    ASSERT_TRUE(spin_until([&] { return questions.count() == 2; }, 15s));
    questions.answer(true);
    EXPECT_TRUE(spin_until([&] { return exit_requested_with.has_value(); }, 15s));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(exit_requested_with, std::optional<std::size_t>(2));
}

TEST_F(QuitTest, ACloseRequestClosesOnlyWhenThePageAgrees) {
  int code = run("/plain", [this](webshell::ApplicationHandle app) {
    open(app, "popup-0", "/editor");
    auto popup = webshell::find_web_window(app, "popup-0");
    ASSERT_TRUE(webshell::close_window(popup->native()).has_value());
    ASSERT_TRUE(spin_until([&] { return questions.count() == 1; }, 15s));
    expect_still_running(app, 2);
    questions.answer(false);
    expect_still_running(app, 2);
    EXPECT_TRUE(close_requests.empty());

    ASSERT_TRUE(webshell::close_window(popup->native()).has_value());
    ASSERT_TRUE(spin_until([&] { return questions.count() == 2; }, 15s));
    questions.answer(true);
    ASSERT_TRUE(spin_until([&] { return webshell::list_web_windows(app).size() == 1; }, 15s));
    EXPECT_EQ(close_requests, std::vector<std::string>{"popup-0"});
    EXPECT_FALSE(exit_requested_with.has_value());

    // A page without a handler closes at once; the last window ends the run.
    auto main = webshell::find_web_window(app, "main");
    ASSERT_TRUE(webshell::close_window(main->native()).has_value());
    EXPECT_TRUE(spin_until([&] { return exit_requested_with.has_value(); }, 15s));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(close_requests, (std::vector<std::string>{"popup-0", "main"}));
  EXPECT_EQ(questions.asked, 2);
}

// WebKit closes a page that is slow to take up the question and drops the user's answer when
// the page asks afterwards; the shell asks instead, and "stay" keeps the page, here for a Quit
// from the main window and a close request of a popup.
TEST_F(QuitTest, APageSlowToTakeUpTheQuestionIsStillAskedAndItsAnswerHolds) {
  int code = run("/slow", [this](webshell::ApplicationHandle app) {
    quit(app);
    ASSERT_TRUE(spin_until([&] { return questions.count() == 1; }, 15s));
    EXPECT_EQ(questions.asked_by_shell, 1);
    expect_still_running(app, 1);
    questions.answer(false);
    expect_still_running(app, 1);

    open(app, "popup-0", "/slow");
    auto popup = webshell::find_web_window(app, "popup-0");
    ASSERT_TRUE(webshell::close_window(popup->native()).has_value());
    ASSERT_TRUE(spin_until([&] { return questions.count() == 2; }, 15s));
    EXPECT_EQ(questions.asked_by_shell, 2);
    questions.answer(false);
    expect_still_running(app, 2);
    ASSERT_TRUE(webshell::close_window(popup->native()).has_value());
    ASSERT_TRUE(spin_until([&] { return questions.count() == 3; }, 15s));
    questions.answer(true);
    ASSERT_TRUE(spin_until([&] { return webshell::list_web_windows(app).size() == 1; }, 15s));
    EXPECT_EQ(close_requests, std::vector<std::string>{"popup-0"});

    quit(app);
    ASSERT_TRUE(spin_until([&] { return questions.count() == 4; }, 15s));
    questions.answer(true);
    EXPECT_TRUE(spin_until([&] { return exit_requested_with.has_value(); }, 15s));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(exit_requested_with, std::optional<std::size_t>(1));
  EXPECT_EQ(questions.asked_by_shell, 4);
}

}  // namespace
}  // namespace corvale::testing
