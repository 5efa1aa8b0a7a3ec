// Keys typed into the program's windows, as real X key events: the page sees each key first,
// and the menu acts, once, only on the keys the page leaves. From the main window and from a
// popup. Without a window manager the window presented last holds the input focus.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "src/main/app_menu.h"
#include "tests/src/main/gtk/program_fixture.h"
#include "tests/src/main/gtk/window_manager.h"
#include "tests/support/child_process.h"
#include "webshell/gtk/native.h"

namespace corvale::testing {
namespace {

// Records every key the page is offered; the page takes the keys whose code is in `prevent`
// for itself.
constexpr const char* kKeyPage = R"(<!doctype html><title>Keys</title><body><input id="field">
<script>
window.seen = [];
window.prevent = new Set();
addEventListener('keydown', function (e) {
  if (['Control', 'Shift', 'NumLock'].includes(e.key)) return;
  seen.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.code);
  if (prevent.has(e.code)) e.preventDefault();
});
</script></body>)";

// A key no menu item and no page handler takes; once the page has seen it, every key pressed
// before it has had its menu action, if any.
constexpr const char* kSentinel = "F2";

class MenuKeysTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {
 protected:
  MenuKeysTest() {
    serve("/keys", kKeyPage);
    serve("/popup/keys", kKeyPage);
  }

  ~MenuKeysTest() override {
    // xdotool turns Num Lock on for keypad keys and leaves it so.
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    if (keymap != nullptr && gdk_keymap_get_num_lock_state(keymap)) xdotool({"key", "Num_Lock"});
  }

  bool in_popup() const { return std::string(GetParam()) == "popup"; }
  // Where the key pages of this test live.
  std::string page(const std::string& query = "") const {
    return (in_popup() ? "/popup/keys" : "/keys") + query;
  }

  // The program's menu and handler, with every activation that reaches the handler noted; the
  // body runs with the target window on the key page.
  void run(const std::function<void()>& body) {
    webshell::ApplicationBuilder builder;
    builder.set_menu_builder(build_app_menu);
    builder.set_menu_handler([log = activations_](const webshell::ApplicationHandle& app,
                                                  const webshell::MenuActivation& activation) {
      log->push_back(activation.id);
      handle_menu_event(app, activation);
    });
    run_program(std::move(builder), [&] {
      ASSERT_NO_FATAL_FAILURE(open_key_page());
      body();
    });
  }

  void open_key_page() {
    main_ = webshell::find_web_window(app_->handle(), "main");
    ASSERT_TRUE(main_.has_value());
    if (in_popup()) {
      open_from("/", page());
      target_ = wait_for_window("popup-0");
      ASSERT_TRUE(target_.has_value());
    } else {
      target_ = main_;
      ASSERT_TRUE(webshell::navigate_to(target_->webview(), parse_or_die(service(page()))));
    }
    ASSERT_TRUE(wait_for_key_page(service(page())));
  }

  WebKitWebView* view() const { return view_of(*target_); }

  // The address can change before the new document runs: the page itself must say where it is.
  bool wait_for_key_page(const std::string& address) {
    if (!wait_for_address(target_->webview(), address)) return false;
    std::string expected = "\"" + address + " true\"";
    return spin_until(
        [&] {
          return page_value("return location.href + ' ' + Array.isArray(window.seen);") == expected;
        },
        20s);
  }

  std::string page_value(const std::string& body) {
    PageAnswer answer = call_page(view(), body);
    return answer.json ? *answer.json : "error: " + answer.error;
  }

  static bool xdotool(const std::vector<std::string>& args) {
    ChildProcess tool("/usr/bin/xdotool", args);
    return tool.wait_for_exit(20s) == 0;
  }

  // The keys, in order, as X key events to the window that holds the input focus.
  void press(const std::vector<std::string>& keys) {
    ASSERT_TRUE(webshell::present_window(target_->native()));
    ASSERT_TRUE(spin_until([&] { return webshell::has_focus(*target_).value_or(false); }, 10s));
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_TRUE(xdotool(args));
  }

  // Presses the keys, then the sentinel, and waits until the page has seen all of them.
  void press_and_settle(std::vector<std::string> keys) {
    std::string before = seen_count();
    ASSERT_NE(before.rfind("error", 0), 0u) << before;
    keys.emplace_back(kSentinel);
    ASSERT_NO_FATAL_FAILURE(press(keys));
    std::string after = std::to_string(std::stoul(before) + keys.size());
    ASSERT_TRUE(spin_until(
        [&] {
          return seen_count() == after && last_seen() == std::string("\"") + kSentinel + "\"";
        },
        20s))
        << seen();
  }

  std::string seen() { return page_value("return window.seen.join(' ');"); }
  std::string seen_count() { return page_value("return window.seen.length;"); }
  std::string last_seen() {
    return page_value("return window.seen.length ? window.seen[window.seen.length - 1] : '';");
  }
  void prevent(const std::string& code) {
    ASSERT_EQ(page_value("window.prevent.add('" + code + "'); return true;"), "true");
  }
  void allow_all() { ASSERT_EQ(page_value("window.prevent.clear(); return true;"), "true"); }

  double zoom() const { return webkit_web_view_get_zoom_level(view()); }

  std::shared_ptr<std::vector<std::string>> activations_ =
      std::make_shared<std::vector<std::string>>();
  std::optional<webshell::WebWindow> main_;
  std::optional<webshell::WebWindow> target_;
};

using Ids = std::vector<std::string>;

TEST_P(MenuKeysTest, EditingKeysActOnceOnTypingInAField) {
  run([&] {
    ASSERT_EQ(
        page_value("document.getElementById('field').focus(); return document.activeElement.id;"),
        "\"field\"");
    ASSERT_NO_FATAL_FAILURE(press({"a", "b", "c"}));
    auto value = [&] { return page_value("return document.getElementById('field').value;"); };
    ASSERT_TRUE(spin_until([&] { return value() == "\"abc\""; }, 20s)) << value();

    ASSERT_NO_FATAL_FAILURE(press({"ctrl+z"}));
    EXPECT_TRUE(spin_until([&] { return value() == "\"\""; }, 20s)) << value();
    ASSERT_NO_FATAL_FAILURE(press({"ctrl+shift+z"}));
    EXPECT_TRUE(spin_until([&] { return value() == "\"abc\""; }, 20s)) << value();

    // The field itself cuts and pastes: each key acts once, not once more from the menu.
    ASSERT_NO_FATAL_FAILURE(press_and_settle({"ctrl+a", "ctrl+x"}));
    EXPECT_EQ(value(), "\"\"");
    ASSERT_NO_FATAL_FAILURE(press_and_settle({"ctrl+v", "ctrl+v"}));
    EXPECT_EQ(value(), "\"abcabc\"");

    // A web editor with its own undo keeps the key.
    ASSERT_NO_FATAL_FAILURE(prevent("KeyZ"));
    ASSERT_NO_FATAL_FAILURE(press_and_settle({"ctrl+z"}));
    EXPECT_EQ(value(), "\"abcabc\"");
    EXPECT_EQ(
        seen(),
        "\"KeyA KeyB KeyC ctrl+KeyZ ctrl+shift+KeyZ ctrl+KeyA ctrl+KeyX F2 ctrl+KeyV ctrl+KeyV "
        "F2 ctrl+KeyZ F2\"");
    EXPECT_EQ(*activations_, Ids{});
  });
}

TEST_P(MenuKeysTest, ZoomKeysThePageTakesStayWithThePage) {
  run([&] {
    ASSERT_NO_FATAL_FAILURE(prevent("Equal"));
    ASSERT_NO_FATAL_FAILURE(prevent("Minus"));
    ASSERT_NO_FATAL_FAILURE(prevent("Digit0"));
    ASSERT_NO_FATAL_FAILURE(
        press_and_settle({"ctrl+equal", "ctrl+shift+equal", "ctrl+minus", "ctrl+0"}));
    EXPECT_EQ(seen(), "\"ctrl+Equal ctrl+shift+Equal ctrl+Minus ctrl+Digit0 F2\"");
    EXPECT_DOUBLE_EQ(zoom(), 1.0);
    EXPECT_EQ(*activations_, Ids{});

    // The same key on a page that leaves it zooms by one step, once.
    ASSERT_NO_FATAL_FAILURE(allow_all());
    ASSERT_NO_FATAL_FAILURE(press_and_settle({"ctrl+equal"}));
    EXPECT_DOUBLE_EQ(zoom(), 1.1);
    EXPECT_EQ(*activations_, Ids{"zoom-in"});
    EXPECT_EQ(seen(), "\"ctrl+Equal ctrl+shift+Equal ctrl+Minus ctrl+Digit0 F2 ctrl+Equal F2\"");
  });
}

TEST_P(MenuKeysTest, BackKeyThePageTakesDoesNotGoBack) {
  run([&] {
    ASSERT_TRUE(webshell::navigate_to(target_->webview(), parse_or_die(service(page("?2")))));
    ASSERT_TRUE(wait_for_key_page(service(page("?2"))));

    ASSERT_NO_FATAL_FAILURE(prevent("BracketLeft"));
    ASSERT_NO_FATAL_FAILURE(press_and_settle({"ctrl+bracketleft"}));
    EXPECT_EQ(seen(), "\"ctrl+BracketLeft F2\"");
    EXPECT_EQ(*activations_, Ids{});
    EXPECT_EQ(webshell::current_url(target_->webview())->href(), service(page("?2")));

    ASSERT_NO_FATAL_FAILURE(allow_all());
    ASSERT_NO_FATAL_FAILURE(press({"ctrl+bracketleft"}));
    EXPECT_TRUE(wait_for_key_page(service(page())));
    EXPECT_EQ(*activations_, Ids{"back"});
  });
}

TEST_P(MenuKeysTest, EveryViewAcceleratorActsOnceOnTheFocusedWindow) {
  run([&] {
    Ids expected;
    double factor = 1.0;
    // Each zoom key and its alternates, pressed in the page, which leaves them all.
    const std::pair<const char*, const char*> zoom_keys[] = {
        {"ctrl+equal", "zoom-in"},  {"ctrl+shift+equal", "zoom-in"},  {"ctrl+KP_Add", "zoom-in"},
        {"ctrl+minus", "zoom-out"}, {"ctrl+KP_Subtract", "zoom-out"}, {"ctrl+0", "zoom-reset"},
        {"ctrl+equal", "zoom-in"},  {"ctrl+KP_0", "zoom-reset"},
    };
    for (const auto& [key, id] : zoom_keys) {
      ASSERT_NO_FATAL_FAILURE(press_and_settle({key}));
      expected.emplace_back(id);
      factor = next_zoom(id, factor);
      EXPECT_EQ(*activations_, expected) << key;
      EXPECT_DOUBLE_EQ(zoom(), factor) << key;
    }
    if (in_popup()) {
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view_of(*main_)), 1.0);
    }

    std::size_t loads = server().request_count(page());
    ASSERT_NO_FATAL_FAILURE(press({"ctrl+r"}));
    EXPECT_TRUE(spin_until([&] { return server().request_count(page()) == loads + 1; }, 20s));
    ASSERT_TRUE(wait_for_key_page(service(page())));
    expected.emplace_back("reload");

    ASSERT_TRUE(webshell::navigate_to(target_->webview(), parse_or_die(service(page("?2")))));
    ASSERT_TRUE(wait_for_key_page(service(page("?2"))));
    ASSERT_NO_FATAL_FAILURE(press({"ctrl+bracketleft"}));
    EXPECT_TRUE(wait_for_key_page(service(page())));
    expected.emplace_back("back");
    ASSERT_NO_FATAL_FAILURE(press({"ctrl+bracketright"}));
    EXPECT_TRUE(wait_for_key_page(service(page("?2"))));
    expected.emplace_back("forward");
    ASSERT_NO_FATAL_FAILURE(press_and_settle({}));
    EXPECT_EQ(*activations_, expected);

    ASSERT_NO_FATAL_FAILURE(press({"ctrl+shift+h"}));
    EXPECT_TRUE(wait_for_address(target_->webview(), service("/")));
    expected.emplace_back("home");
    EXPECT_TRUE(spin_until([&] { return *activations_ == expected; }, 20s));
    EXPECT_EQ(*activations_, expected);
    if (in_popup()) {
      EXPECT_EQ(webshell::current_url(main_->webview())->href(), service("/"));
    }
  });
}

// Only a window manager makes a window full screen.
TEST_P(MenuKeysTest, FullScreenKeyTogglesTheFocusedWindow) {
  run([&] {
    WindowManager manager;
    ASSERT_TRUE(manager.wait_until_running(20s));
    auto full = [](const webshell::WebWindow& window) {
      return webshell::is_fullscreen(window.native()).value_or(false);
    };
    // The window manager moves the focus while it changes the window: the sentinel waits.
    ASSERT_NO_FATAL_FAILURE(press({"F11"}));
    EXPECT_TRUE(spin_until([&] { return full(*target_); }, 20s));
    ASSERT_NO_FATAL_FAILURE(press_and_settle({}));
    ASSERT_NO_FATAL_FAILURE(press({"F11"}));
    EXPECT_TRUE(spin_until([&] { return !full(*target_); }, 20s));
    ASSERT_NO_FATAL_FAILURE(press_and_settle({}));
    EXPECT_FALSE(full(*target_));
    EXPECT_EQ(seen(), "\"F11 F2 F11 F2\"");
    if (in_popup()) {
      EXPECT_FALSE(full(*main_));
    }
  });
}

// A view whose web process ended would drop the key unanswered.
TEST_P(MenuKeysTest, KeysGoToTheMenuWhenTheWebProcessIsGone) {
  run([&] {
    bool ended = false;
    gulong handler = g_signal_connect_swapped(
        view(), "web-process-terminated", G_CALLBACK(+[](bool* flag) { *flag = true; }), &ended);
    webkit_web_view_terminate_web_process(view());
    ASSERT_TRUE(spin_until([&] { return ended; }, 20s));
    g_signal_handler_disconnect(view(), handler);
    ASSERT_NO_FATAL_FAILURE(press({"ctrl+equal"}));
    EXPECT_TRUE(spin_until([&] { return *activations_ == Ids{"zoom-in"}; }, 20s));
    EXPECT_DOUBLE_EQ(zoom(), 1.1);
  });
}

INSTANTIATE_TEST_SUITE_P(Windows, MenuKeysTest, ::testing::Values("main", "popup"),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
}  // namespace corvale::testing
