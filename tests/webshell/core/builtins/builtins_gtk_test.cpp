// The built-in components as a page reaches them through the real bridge.
#include "tests/webshell/gtk/fixture.h"

namespace corvale::testing {
namespace {

class BuiltinsGtkTest : public ShellTest {};

TEST_F(BuiltinsGtkTest, PageQueriesItsWindow) {
  // The second list names the commands given to build; cursor_position is among them, yet the page
  // is told it is not found, so listing a command does not supply it.
  webshell::Application app =
      build({}, {"plugin:window|inner_size", "plugin:window|title", "plugin:window|is_visible",
                 "plugin:app|name", "plugin:app|version", "plugin:window|cursor_position",
                 "plugin:event|listen", "plugin:event|emit"});
  webshell::WebWindow window = open_window(app, "main", service("/"));
  // The page's reported size is compared with what the native window gives, not with fixed
  // numbers.
  auto expected_size = webshell::inner_size(window.native());
  ASSERT_TRUE(expected_size.has_value());
  struct Case {
    std::string call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"invoke('plugin:window|inner_size')",
       R"({"ok":{"width":)" + std::to_string(expected_size->width) + R"(,"height":)" +
           std::to_string(expected_size->height) + "}}"},
      {"invoke('plugin:window|title')", R"({"ok":"Test"})"},
      {"invoke('plugin:window|is_visible')", R"({"ok":true})"},
      {"invoke('plugin:app|name')", R"({"ok":"Corvale Test"})"},
      {"invoke('plugin:app|version')", R"({"ok":"1.2.3"})"},
      {"invoke('plugin:window|cursor_position')",
       R"({"err":"Command plugin:window|cursor_position not found"})"},
  };
  for (const auto& c : cases) {
    // Each call runs in the page inside a try, so a resolved value comes back as {ok: ...} and a
    // rejection as {err: ...} text, both comparable as JSON.
    auto answer = call_page(view_of(window),
                            "const w = window.__WEBSHELL__; const invoke = w.invoke; "
                            "try { return {ok: await " +
                                c.call + "}; } catch (e) { return {err: String(e)}; }");
    EXPECT_EQ(answer.json, std::optional<std::string>(c.expected)) << c.call << answer.error;
  }

  // An event a page emits comes back to its own listener.
  auto echoed = call_page(view_of(window), R"(
      const w = window.__WEBSHELL__;
      let heard;
      const got = new Promise((resolve) => { heard = resolve; });
      await w.listen('page-ping', (e) => heard(e.payload));
      await w.invoke('plugin:event|emit', {event: 'page-ping', payload: {n: 5}});
      return await got;)");
  // listen is awaited before the emit, so the page's listener is registered before its own event
  // goes out, and the promise resolves with the payload.
  EXPECT_EQ(echoed.json, std::optional<std::string>(R"({"n":5})")) << echoed.error;
}

}  // namespace
}  // namespace corvale::testing
