// The backend's parts that need no display: relaunch target, directories, event scripts, and
// a display that cannot be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/temp_home.h"
#include "webshell/core/app.h"
#include "webshell/gtk/bridge_script.h"
#include "webshell/gtk/directories.h"
#include "webshell/gtk/relaunch_target.h"

namespace corvale::testing {
namespace {

namespace fs = std::filesystem;

// Builds a minimal plist with a fixed bundle identifier, and puts the caller's XML into the dict
// after it, so each case varies only the executable entry.
std::string info_plist(const std::string& executable_xml) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.corvale.client</string>
)" + executable_xml +
         "</dict></plist>\n";
}

// The first case is the only one that yields the name from the plist. A missing file, a missing
// key, a non-string value, a name with path steps, an unparseable file, an upper-case ".APP"
// suffix and a folder with no ".app" all fall back to the running path. A path with no Contents
// folder comes back unchanged.
TEST(RelaunchTarget, BundleExecutableComesFromInfoPlist) {
  TempHome home;
  struct Case {
    const char* bundle;                // the folder holding Contents
    std::optional<std::string> plist;  // Info.plist body; absent: no file
    const char* expected_name;         // relative to Contents/MacOS
  };
  const Case cases[] = {
      {"Corvale.app", info_plist("<key>CFBundleExecutable</key><string>corvale-desktop</string>"),
       "corvale-desktop"},
      {"Corvale.app", std::nullopt, "running"},
      {"Corvale.app", info_plist(""), "running"},
      {"Corvale.app", info_plist("<key>CFBundleExecutable</key><integer>1</integer>"), "running"},
      {"Corvale.app", info_plist("<key>CFBundleExecutable</key><string>../../evil</string>"),
       "running"},
      {"Corvale.app", std::string("not a plist"), "running"},
      // Not a bundle: the running executable, whatever a plist there says.
      {"Corvale.APP", info_plist("<key>CFBundleExecutable</key><string>other</string>"), "running"},
      {"plain", info_plist("<key>CFBundleExecutable</key><string>other</string>"), "running"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // Each case gets its own numbered folder under the temporary home, so no case sees another's
    // Info.plist.
    fs::path contents = home.path() / std::to_string(n++) / c.bundle / "Contents";
    fs::create_directories(contents / "MacOS");
    // The file is written only when the case has a body, which gives the no-file case.
    if (c.plist) std::ofstream(contents / "Info.plist") << *c.plist;
    fs::path running = contents / "MacOS" / "running";
    EXPECT_EQ(webshell::gtk::relaunch_executable(running), contents / "MacOS" / c.expected_name);
  }
  EXPECT_EQ(webshell::gtk::relaunch_executable("/usr/bin/x"), fs::path("/usr/bin/x"));
}

// The arguments leave out the program path, yet they must still hold the filter that ctest passed,
// and the executable must exist on disk.
TEST(RelaunchTarget, RunningProcessArgumentsAfterTheFirst) {
  auto target = webshell::gtk::relaunch_target();
  ASSERT_TRUE(target.has_value()) << target.error().text;
  EXPECT_TRUE(fs::exists(target->executable));
  // ctest starts this test with a --gtest_filter argument.
  bool has_filter = false;
  for (const auto& arg : target->arguments) has_filter |= arg.starts_with("--gtest_filter");
  EXPECT_TRUE(has_filter);
}

// The data directory is expected to be the XDG data home joined with the bundle id, falling back
// to HOME/.local/share when the variable is unset or not absolute.
TEST(Directories, DataDirectoryFollowsXdgDataHome) {
  TempHome home;
  home.apply();
  auto runtime = std::make_shared<webshell::Runtime>();
  runtime->weak_self = runtime;
  runtime->context.config.bundle_id = "com.corvale.client";
  webshell::ApplicationHandle app(runtime);

  EXPECT_EQ(*webshell::data_directory(app), home.data_home() / "com.corvale.client");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*webshell::data_directory(app), home.path() / ".local/share/com.corvale.client");
  setenv("XDG_DATA_HOME", "relative/dir", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(*webshell::data_directory(app), home.path() / ".local/share/com.corvale.client");
  EXPECT_EQ(*webshell::downloads_directory(app), home.path() / "Downloads");
}

// The payload holds a closing script tag, both quote kinds, a line comment and an escaped U+2028,
// and every byte of the script must still be ASCII.
TEST(BridgeScript, EventTextReachesThePageAsAStringLiteral) {
  std::string payload = R"({"t":"</script>\"');alert(1)// \u2028"})";
  std::string script = webshell::gtk::event_delivery_script("x://y", {3, 4}, payload);
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
  const std::string head = "window.__WEBSHELL_DELIVER__ && window.__WEBSHELL_DELIVER__(JSON.parse(";
  ASSERT_TRUE(script.starts_with(head));
  ASSERT_TRUE(script.ends_with("));"));
  // The one argument is a single string literal whose text is the message.
  std::string literal = script.substr(head.size(), script.size() - head.size() - 3);
  // The literal is parsed without exceptions, so anything other than a single JSON string is
  // discarded and fails is_string. The string's text is then parsed a second time as the message.
  webshell::Json text = webshell::Json::parse(literal, nullptr, false);
  ASSERT_TRUE(text.is_string()) << literal;
  webshell::Json message = webshell::Json::parse(text.get<std::string>());
  EXPECT_EQ(message["event"], "x://y");
  EXPECT_EQ(message["handlers"], webshell::Json::parse("[3,4]"));
  EXPECT_EQ(message["payload"], webshell::Json::parse(payload));
  // A payload that is not JSON travels as null.
  std::string broken = webshell::gtk::event_delivery_script("x", {1}, "{oops");
  // The quotes are escaped in the search because the message sits inside a string literal.
  EXPECT_NE(broken.find(R"(\"payload\":null)"), std::string::npos) << broken;
}

// With both display variables unset, build_application must return this exact error instead of
// aborting.
TEST(Display, NoDisplayIsAnErrorNotACrash) {
  TempHome home;
  home.apply();
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  webshell::AppContext context;
  context.config.bundle_id = "com.corvale.test";
  auto app = webshell::build_application(webshell::ApplicationBuilder(), std::move(context));
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().text, "cannot open the display (no DISPLAY or WAYLAND_DISPLAY set)");
}

}  // namespace
}  // namespace corvale::testing
