// The components on the real WebKitGTK backend: a link click in a page reaches the system's
// default handler, the main window's size and place survive a quit and a relaunch, and a click
// on a web notification reaches the page and brings the main window back.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "components/notification/notification.h"
#include "components/opener/opener.h"
#include "components/window_state/window_state.h"
#include "tests/components/fake_notification_service.h"
#include "tests/components/scheme_recorder.h"
#include "tests/webshell/gtk/fixture.h"
#include "webshell/core/runtime.h"

namespace corvale::testing {
namespace {

using webshell::Json;

// Four links: a same-origin target=_blank link, an ftp link with target=_blank, a mailto link with
// no target, and a plain same-page link. The capturing listener stops propagation of every click
// before bubbling handlers see it.
constexpr const char* kLinks = R"(<!doctype html><title>links</title>
<a id="blank" href="/external?via=blank" target="_blank">blank</a>
<a id="ftp" href="ftp://127.0.0.1:1/file" target="_blank">ftp</a>
<a id="mail" href="mailto:someone@example.org">mail</a>
<a id="same" href="/inside">inside</a>
<script>
  // A page that would swallow every click it sees: the opener must come first.
  document.addEventListener('click', function (e) { e.stopPropagation(); }, true);
</script>)";

// Adds the opener scope setup and a synthetic-click script builder to the shared WebKitGTK shell
// fixture.
class ComponentsGtkTest : public ShellTest {
 protected:
  // Scope 1 of the open command: the four kinds of address.
  static void add_open_scope(webshell::acl::CommandAccessPolicy& policy) {
    // Scope 1 allows four URL globs, each entry an object of the form {"url": glob}.
    webshell::acl::CommandScope scope;
    for (const char* glob : {"https://*", "http://*", "mailto:*", "tel:*"}) {
      Json entry = Json::object();
      entry["url"] = glob;
      scope.allow.push_back(entry);
    }
    policy.scopes.emplace(1, std::move(scope));
    policy.scope_cache.emplace(1, std::make_unique<webshell::acl::DecodedScopeTable>());
    // Points every existing grant of plugin:opener|open_url at scope 1, so only those four kinds
    // of address may be opened.
    for (auto& grant : policy.allowed["plugin:opener|open_url"]) grant.scope_id = 1;
  }

  // The modifiers text is spliced into the MouseEvent init object, so a caller passes ", ctrlKey:
  // true" with its leading comma.
  static std::string click(const char* id, const char* modifiers = "") {
    return std::string("document.getElementById('") + id +
           "').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, "
           "button: 0" +
           modifiers + "})); return true;";
  }
};

TEST_F(ComponentsGtkTest, NewWindowLinksGoToTheSystem) {
  SchemeRecorder recorder(home_);
  // Keeps the inherited value, or "unset", to compare with what the recorder saw in the launched
  // handler's environment.
  const char* inherited = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  const std::string user_value = inherited != nullptr ? inherited : "unset";
  server().set_handler([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Response{200, "text/html; charset=utf-8", kLinks, {}};
  });
  webshell::ApplicationBuilder builder;
  builder.add_component(webshell::components::link_opener_component());
  webshell::Application app = build(std::move(builder), {"plugin:opener|open_url"});
  add_open_scope(*webshell::detail::runtime_of(app.handle()).context.access_policy);
  webshell::WebWindow window = open_window(app, "main", service("/"));
  WebKitWebView* view = view_of(window);

  ASSERT_TRUE(call_page(view, click("blank")).json.has_value());
  // Waits up to 10 s until the recorder has seen one launch.
  ASSERT_TRUE(recorder.wait_for(1, 10s));
  // The relative href resolves against the service origin, so the recorded address is the full
  // service URL with its query.
  EXPECT_EQ(recorder.opened(), std::vector<std::string>{service("/external?via=blank")});
  // The shell turned compositing off for its own web engine; the handler gets the user's
  // environment.
  EXPECT_NE(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
  EXPECT_EQ(recorder.compositing_variables(), std::vector<std::string>{user_value});

  // Ctrl with a mailto link also goes to the system handler: the recorder then holds two launches.
  ASSERT_TRUE(call_page(view, click("mail", ", ctrlKey: true")).json.has_value());
  ASSERT_TRUE(recorder.wait_for(2, 10s));
  EXPECT_EQ(recorder.opened().back(), "mailto:someone@example.org");

  // Not the four kinds: not cancelled, not sent. Alt: the page's own business.
  ASSERT_TRUE(call_page(view, click("ftp")).json.has_value());
  ASSERT_TRUE(call_page(view, click("blank", ", altKey: true")).json.has_value());
  // A fixed wait, because here the test expects nothing to arrive and has no event to wait for.
  spin_for(1500ms);
  EXPECT_EQ(recorder.opened().size(), 2u);
  // The cancelled click never loaded the address in the web view either.
  EXPECT_EQ(server().request_count("/external"), 0u);
}

TEST_F(ComponentsGtkTest, MainWindowGeometrySurvivesARelaunch) {
  // Only the window labelled "main" is persisted; flags select size, position and maximized state.
  auto only_main = [](std::string_view label) { return label == "main"; };
  const auto flags = webshell::components::WindowStateFlags::kSize |
                     webshell::components::WindowStateFlags::kPosition |
                     webshell::components::WindowStateFlags::kMaximized;
  const webshell::PhysicalSize chosen{700, 500};
  const webshell::PhysicalPosition place{120, 90};

  {
    webshell::ApplicationBuilder builder;
    builder.add_component(webshell::components::window_state_component(only_main, flags));
    webshell::Application app = build(std::move(builder));
    webshell::WebWindow window = open_window(app, "main", service("/"));
    ASSERT_TRUE(webshell::set_inner_size(window.native(), chosen).has_value());
    ASSERT_TRUE(webshell::set_outer_position(window.native(), place).has_value());
    // Size and position are applied asynchronously by the window system, so the test spins until
    // both read back as set.
    ASSERT_TRUE(spin_until(
        [&] {
          auto size = webshell::inner_size(window.native());
          auto position = webshell::outer_position(window.native());
          return size && size->width == chosen.width && size->height == chosen.height && position &&
                 position->x == place.x && position->y == place.y;
        },
        10s));
    // The exit is requested before the loop runs, and running until exit lets the component save
    // on quit; the exit code is expected to be 0.
    webshell::request_exit(app.handle(), 0);
    EXPECT_EQ(webshell::run_application_until_exit(app, nullptr), 0);
  }
  const auto file = home_.data_home() / "com.corvale.test" / ".window-state.json";
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsing with exceptions off yields a discarded value on bad input, so the is_object check
  // fails and prints the raw text.
  Json saved = Json::parse(text, nullptr, false);
  ASSERT_TRUE(saved.is_object()) << text;
  EXPECT_EQ(saved["main"]["width"], 700);
  EXPECT_EQ(saved["main"]["height"], 500);
  EXPECT_EQ(saved["main"]["x"], 120);
  EXPECT_EQ(saved["main"]["y"], 90);
  EXPECT_EQ(saved["main"]["maximized"], false);
  // The saved file must not end with a newline.
  EXPECT_NE(text.back(), '\n');

  // A second application on the same home directory must read the saved state back when "main"
  // opens.
  webshell::ApplicationBuilder builder;
  builder.add_component(webshell::components::window_state_component(only_main, flags));
  webshell::Application again = build(std::move(builder));
  webshell::WebWindow window = open_window(again, "main", service("/"));
  EXPECT_TRUE(spin_until(
      [&] {
        auto size = webshell::inner_size(window.native());
        auto position = webshell::outer_position(window.native());
        return size && size->width == chosen.width && size->height == chosen.height && position &&
               position->x == place.x && position->y == place.y;
      },
      10s))
      << "the relaunched window has " << webshell::inner_size(window.native())->width << "x"
      << webshell::inner_size(window.native())->height << " at "
      << webshell::outer_position(window.native())->x << ","
      << webshell::outer_position(window.native())->y;
}

TEST_F(ComponentsGtkTest, WebNotificationsBecomeNativeAndReportClicks) {
  // A fake notification daemon records what is shown and can send a click back.
  FakeNotificationService daemon;
  ASSERT_TRUE(daemon.ready());
  webshell::ApplicationBuilder builder;
  builder.add_component(webshell::components::basic_notification_component());
  builder.add_component(webshell::components::click_notification_component());
  webshell::Application app =
      build(std::move(builder),
            {"plugin:notifications|notify", "plugin:event|listen", "plugin:event|unlisten"});
  webshell::WebWindow window = open_window(app, "main", service("/"));
  WebKitWebView* view = view_of(window);

  // Both the current permission and the result of requesting it must be "granted".
  auto permission = call_page(view,
                              "return [Notification.permission, "
                              "await Notification.requestPermission()];");
  EXPECT_EQ(permission.json, std::optional<std::string>(R"(["granted","granted"])"))
      << permission.error;

  // Resolves when the page sees onshow and rejects on onerror; clicks are counted in
  // window.clicks.
  auto shown = call_page(view, R"(
      const n = new Notification('Build finished', {body: 'All green', data: {run: 7}});
      window.clicks = [];
      n.onclick = (e) => window.clicks.push(e.type);
      await new Promise((resolve, reject) => { n.onshow = resolve; n.onerror = reject; });
      return true;)");
  ASSERT_EQ(shown.json, std::optional<std::string>("true")) << shown.error;
  ASSERT_EQ(daemon.shown().size(), 1u);
  EXPECT_EQ(daemon.shown()[0].summary, "Build finished");
  EXPECT_EQ(daemon.shown()[0].body, "All green");

  // Put away: the click must bring the main window back.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // Hides the toplevel so that the notification click has a hidden window to bring back.
  gtk_widget_hide(toplevel);
  auto visible = webshell::is_visible(window.native());
  ASSERT_TRUE(visible.has_value() && !*visible);

  // The fake daemon reports a click. The window must be mapped again, and the page's onclick must
  // run exactly once.
  daemon.click(daemon.shown()[0].id);
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(toplevel) != FALSE; }, 10s));
  EXPECT_TRUE(spin_until(
      [&] {
        // Polls the page until its recorded click count reads 1.
        return call_page(view, "return window.clicks.length;").json ==
               std::optional<std::string>("1");
      },
      10s));
}

}  // namespace
}  // namespace corvale::testing
