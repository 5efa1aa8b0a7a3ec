/*
 * Drives the updater's command handler through a test application whose builder sends every
 * command call to handle_invoke with a fake's operations. Each test then checks the reply, the
 * handled flag, the status events and the exit requests that the call leaves behind. Tests set the
 * stored status directly under the state's mutex, so a command can be checked against a chosen
 * state without running a cycle first. A cycle started by a retry runs on its own, so tests wait a
 * bounded time for its events before asserting.
 */
#include "src/updater/update_commands.h"

#include <gtest/gtest.h>

#include "src/updater/update_status.h"
#include "tests/src/main/shell_fixture.h"
#include "tests/src/updater/fake_updates.h"
#include "webshell/core/runtime.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;

class CommandTest : public ::testing::Test {
 protected:
  // The handler lambda captures this and uses fake. Fake is declared before app, so it is built
  // first and lives at least as long as app.
  CommandTest() : app("https://corvale.cloud", builder()) {}
  webshell::ApplicationBuilder builder() {
    webshell::ApplicationBuilder b;
    b.set_command_handler(
        [this](webshell::CommandCall& call) { return handle_invoke(call, fake.operations()); });
    return b;
  }
  void set_stored(UpdateStatus s) {
    auto& state = webshell::lookup_state<UpdateState>(app.handle());
    std::lock_guard lock(state.mutex);
    state.status = std::move(s);
  }
  // Every call sends the same argument object, and the tests show the commands answer without
  // reading it. The label defaults to "main", the only label require_main_window accepts.
  dbl::InvokeOutcome call(std::string name, const char* label = "main") {
    return dbl::invoke(app.handle(), label, std::move(name), {{"ignored", 1}});
  }
  // Returns a marker text instead of failing, so a missing reply or an unexpected error shows up
  // in the EXPECT_EQ message.
  static std::string ok_text(const dbl::InvokeOutcome& o) {
    if (!o.reply || !o.reply->has_value()) return "<no success>";
    return (*o.reply)->dump();
  }
  static std::string error_text(const dbl::InvokeOutcome& o) {
    if (!o.reply || o.reply->has_value()) return "<no error>";
    return o.reply->error().text;
  }

  testing::FakeUpdates fake;
  testing::ShellApp app;
};

TEST_F(CommandTest, StatusAnswersTheStoredStatusFromAnyWindow) {
  auto idle = call("desktop_update_status");
  EXPECT_TRUE(idle.handled);
  EXPECT_EQ(ok_text(idle), R"({"status":"idle"})");
  set_stored(UpdateDownloading{"0.6.0"});
  EXPECT_EQ(ok_text(call("desktop_update_status", "popup-2")),
            R"({"status":"downloading","version":"0.6.0"})");
  // Reading the status emits nothing, whichever window asks.
  EXPECT_TRUE(dbl::emitted_events(app.handle()).empty());
}

TEST_F(CommandTest, RetryDoesNothingOutsideError) {
  const UpdateStatus states[] = {UpdateIdle{}, UpdateChecking{}, UpdateDownloading{"0.6.0"},
                                 UpdateReady{"0.6.0"}};
  for (const auto& s : states) {
    set_stored(s);
    auto outcome = call("desktop_update_retry");
    EXPECT_TRUE(outcome.handled);
    // Outside Error, a retry still succeeds with JSON null and leaves the stored status as it was.
    EXPECT_EQ(ok_text(outcome), "null");
  }
  EXPECT_TRUE(dbl::emitted_events(app.handle()).empty());
  // A sentinel: one retry in Error starts a cycle, which runs to its end. A cycle wrongly
  // started above would have shown up by then as a further check or event.
  set_stored(UpdateError{"0.6.0"});
  EXPECT_EQ(ok_text(call("desktop_update_retry")), "null");
  ASSERT_TRUE(dbl::wait_for_events(app.handle(), 2, std::chrono::seconds(10)));
  auto events = dbl::emitted_events(app.handle());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload_json, R"({"status":"checking"})");
  EXPECT_EQ(events[1].payload_json, R"({"status":"idle"})");
  EXPECT_EQ(fake.checks.load(), 1);
}

TEST_F(CommandTest, RetryInErrorRepliesAtOnceAndACycleFollows) {
  fake.hold_check = true;
  set_stored(UpdateError{"0.6.0"});
  auto outcome = call("desktop_update_retry");
  // hold_check keeps the fake's check blocked until release(), so a reply arriving here shows that
  // retry answers before its cycle ends.
  EXPECT_EQ(ok_text(outcome), "null");  // while the cycle is still held in its check
  ASSERT_TRUE(dbl::wait_for_events(app.handle(), 1, std::chrono::seconds(5)));
  EXPECT_EQ(dbl::emitted_events(app.handle())[0].payload_json, R"({"status":"checking"})");
  // A second retry meanwhile finds Checking and starts nothing.
  EXPECT_EQ(ok_text(call("desktop_update_retry")), "null");
  fake.release();
  ASSERT_TRUE(dbl::wait_for_events(app.handle(), 2, std::chrono::seconds(5)));
  EXPECT_EQ(dbl::emitted_events(app.handle())[1].payload_json, R"({"status":"idle"})");
  // Only one check ran in all, so the second retry started no cycle.
  EXPECT_EQ(fake.checks.load(), 1);
}

TEST_F(CommandTest, RestartOnlyWhenReadyAndOnlyFromMain) {
  set_stored(UpdateDownloading{"0.6.0"});
  EXPECT_EQ(error_text(call("desktop_update_restart")), "no update is ready to install");
  set_stored(UpdateReady{"0.6.0"});
  EXPECT_EQ(error_text(call("desktop_update_restart", "popup-0")),
            "updates are managed by the main window");
  EXPECT_EQ(error_text(call("desktop_update_retry", "popup-0")),
            "updates are managed by the main window");
  // The label comparison is exact and case-sensitive, so "Main" is refused.
  EXPECT_EQ(error_text(call("desktop_update_restart", "Main")),
            "updates are managed by the main window");
  EXPECT_TRUE(dbl::posted_exit_requests(app.handle()).empty());

  auto outcome = call("desktop_update_restart");
  EXPECT_EQ(ok_text(outcome), "null");
  // Expects exactly one exit request with this code, and the runtime's restart flag set.
  EXPECT_EQ(dbl::posted_exit_requests(app.handle()), std::vector<int>{2147483647});
  EXPECT_TRUE(webshell::detail::runtime_of(app.handle()).restart_requested.load());
}

TEST_F(CommandTest, OtherNamesAreNotHandledAndGetNoReply) {
  // Near misses by case, a trailing space, a bare prefix, another namespace and the empty name
  // must all fall through.
  for (const char* name :
       {"desktop_update_Status", "Desktop_update_retry", "desktop_update_restarT", "desktop_update",
        "desktop_update_status ", "plugin:updater|check", ""}) {
    auto outcome = call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.reply.has_value()) << name;
  }
}

TEST(UpdaterRequireMainWindow, OnlyTheLabelMain) {
  testing::ShellApp app;
  EXPECT_TRUE(require_main_window(webshell::WebView(app.handle(), "main")).has_value());
  // A trailing space, upper case and the empty label are all refused with the same text.
  for (const char* label : {"popup-0", "main ", "MAIN", ""}) {
    auto refused = require_main_window(webshell::WebView(app.handle(), label));
    ASSERT_FALSE(refused.has_value()) << label;
    EXPECT_EQ(refused.error().text, "updates are managed by the main window");
  }
}

}  // namespace
}  // namespace corvale
