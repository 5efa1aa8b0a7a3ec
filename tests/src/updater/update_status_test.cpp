/*
 * Checks how an update status is written as JSON and what setting a status does. A set stores the
 * value, then emits one event, or writes one stderr line and emits nothing when the version cannot
 * be sent.
 */
#include "src/updater/update_status.h"

#include <gtest/gtest.h>

#include "tests/src/main/shell_fixture.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;

std::string json_of(const UpdateStatus& status) {
  // A seven-character prefix that must survive the write, which proves the writer appends;
  // substr(7) strips it again.
  std::string out = "prefix:";  // appends, never replaces
  write_update_status_json(status, out);
  return out.substr(7);
}

TEST(UpdaterStatusJson, FiveForms) {
  EXPECT_EQ(json_of(UpdateIdle{}), R"({"status":"idle"})");
  EXPECT_EQ(json_of(UpdateChecking{}), R"({"status":"checking"})");
  EXPECT_EQ(json_of(UpdateDownloading{"1.2.3"}), R"({"status":"downloading","version":"1.2.3"})");
  EXPECT_EQ(json_of(UpdateReady{"1.2.3-rc.1+7"}), R"({"status":"ready","version":"1.2.3-rc.1+7"})");
  // An empty version is still written as a field, not left out.
  EXPECT_EQ(json_of(UpdateError{""}), R"({"status":"error","version":""})");
}

TEST(UpdaterStatusJson, EscapingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a\nb", R"("a\nb")"},
      {"\b\f\r\t", R"("\b\f\r\t")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f/\xC3\xA9\xE2\x82\xAC", "\"\x7f/\xC3\xA9\xE2\x82\xAC\""},
  };
  for (const auto& [version, expected] : cases) {
    EXPECT_EQ(json_of(UpdateError{version}), R"({"status":"error","version":)" + expected + "}");
    // The text parses back to the same version.
    auto parsed = webshell::Json::parse(json_of(UpdateError{version}), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed["version"].get<std::string>(), version);
  }
}

TEST(UpdaterStatus, EverySetSendsOneEventUnderItsName) {
  testing::ShellApp app;
  testing::StderrCapture err;
  set_update_status(app.handle(), UpdateIdle{});
  // Setting the same status again still sends a second event.
  set_update_status(app.handle(), UpdateIdle{});
  set_update_status(app.handle(), UpdateDownloading{"2.0.0\"x"});
  auto events = dbl::emitted_events(app.handle());
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    EXPECT_EQ(e.event, "desktop://update-status");
    // Each event is sent with no target label.
    EXPECT_FALSE(e.label.has_value());
  }
  EXPECT_EQ(events[0].payload_json, R"({"status":"idle"})");
  EXPECT_EQ(events[1].payload_json, R"({"status":"idle"})");
  EXPECT_EQ(events[2].payload_json, R"({"status":"downloading","version":"2.0.0\"x"})");
  EXPECT_EQ(get_update_status(webshell::lookup_state<UpdateState>(app.handle())),
            UpdateStatus(UpdateDownloading{"2.0.0\"x"}));
  EXPECT_EQ(err.take(), "");  // nobody listening is no failure
}

TEST(UpdaterStatus, UndeliverableVersionIsOneLineAndStaysStored) {
  testing::ShellApp app;
  testing::StderrCapture err;
  // 0xFF cannot occur in UTF-8, so the event is refused while the stored status still changes.
  set_update_status(app.handle(), UpdateError{"1.0.0-\xFF"});
  EXPECT_EQ(err.take(),
            "[corvale] emitting update status failed: the version is not valid UTF-8\n");
  EXPECT_TRUE(dbl::emitted_events(app.handle()).empty());
  EXPECT_EQ(get_update_status(webshell::lookup_state<UpdateState>(app.handle())),
            UpdateStatus(UpdateError{"1.0.0-\xFF"}));
}

}  // namespace
}  // namespace corvale
