// The backend's parts that need no display: relaunch target, directories, event scripts, and
// a display that cannot be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/temp_home.h"
#include "webshell/core/app.h"
#include "webshell/gtk/bridge_script.h"
#include "webshell/gtk/directories.h"
#include "webshell/gtk/make_backend.h"
#include "webshell/gtk/relaunch_target.h"
#include "webshell/gtk/web_extension.h"

namespace corvale::testing {
namespace {

namespace fs = std::filesystem;

// Builds a minimal property list with the given executable entry placed before the dict closes; an
// empty argument gives a list without that entry.
std::string info_plist(const std::string& executable_xml) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.corvale.client</string>
)" + executable_xml +
         "</dict></plist>\n";
}

// Only a string entry naming a file directly inside Contents/MacOS is used. A missing file, a
// missing entry, a non-string value, a name with ".." or unreadable text all fall back to the
// running executable. So does a folder whose name does not end in ".app" in exactly that case.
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
    // Each case gets its own numbered folder, so no case sees another's Info.plist.
    fs::path contents = home.path() / std::to_string(n++) / c.bundle / "Contents";
    fs::create_directories(contents / "MacOS");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is read.
    if (c.plist) std::ofstream(contents / "Info.plist") << *c.plist;
    fs::path running = contents / "MacOS" / "running";
    EXPECT_EQ(webshell::gtk::relaunch_executable(running), contents / "MacOS" / c.expected_name);
  }
  // A path with no Contents/MacOS layout comes back unchanged.
  EXPECT_EQ(webshell::gtk::relaunch_executable("/usr/bin/x"), fs::path("/usr/bin/x"));
}

TEST(RelaunchTarget, RunningProcessArgumentsAfterTheFirst) {
  auto target = webshell::gtk::relaunch_target();
  ASSERT_TRUE(target.has_value()) << target.error().text;
  EXPECT_TRUE(fs::exists(target->executable));
  // ctest starts this test with a --gtest_filter argument.
  bool has_filter = false;
  // |= scans every argument, and one match is enough.
  for (const auto& arg : target->arguments) has_filter |= arg.starts_with("--gtest_filter");
  EXPECT_TRUE(has_filter);
}

TEST(Directories, DataDirectoryFollowsXdgDataHome) {
  TempHome home;
  home.apply();
  auto runtime = std::make_shared<webshell::Runtime>();
  runtime->weak_self = runtime;
  runtime->context.config.bundle_id = "com.corvale.client";
  runtime->backend = webshell::gtk::make_backend();  // not initialised: no display needed
  webshell::ApplicationHandle app(runtime);

  // With XDG_DATA_HOME pointing at the temp home's data folder, the bundle id is appended to it.
  EXPECT_EQ(*webshell::data_directory(app), home.data_home() / "com.corvale.client");
  unsetenv("XDG_DATA_HOME");
  // When it is unset, the path falls back to .local/share under the home folder.
  EXPECT_EQ(*webshell::data_directory(app), home.path() / ".local/share/com.corvale.client");
  setenv("XDG_DATA_HOME", "relative/dir", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(*webshell::data_directory(app), home.path() / ".local/share/com.corvale.client");
  // Downloads sits directly under the home folder.
  EXPECT_EQ(*webshell::downloads_directory(app), home.path() / "Downloads");
}

TEST(BridgeScript, EventMessageCarriesThePayloadAsWritten) {
  // Member order as the emitter wrote it; text that is not UTF-8 is repaired, not refused.
  webshell::Json payload =
      webshell::Json::parse(R"({"z":1,"a":"</script>\"');alert(1)// \u2028"})");
  // event_message returns JSON text; parsing it back checks the event name, the handler ids and
  // the payload.
  webshell::Json message =
      webshell::Json::parse(webshell::gtk::event_message("x://y", {3, 4}, payload));
  EXPECT_EQ(message["event"], "x://y");
  EXPECT_EQ(message["handlers"], webshell::Json::parse("[3,4]"));
  EXPECT_EQ(message["payload"].dump(), payload.dump());
  // The first member is still "z", so the members were not sorted.
  EXPECT_EQ(message["payload"].begin().key(), "z");
  // The byte 0xff is not valid UTF-8, and it comes back as U+FFFD.
  webshell::Json broken = webshell::Json::parse(
      webshell::gtk::event_message("x", {1}, webshell::Json(std::string("a\xff"))));
  EXPECT_EQ(broken["payload"], "a\uFFFD");
}

TEST(WebExtension, FoundNextToTheExecutableOrInItsLibFolder) {
  TempHome home;
  const fs::path root = home.path();
  auto put = [](const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / webshell::gtk::kWebExtensionFile) << "x";
  };
  // Nowhere: none (an executable outside the build tree never looks into it).
  EXPECT_FALSE(webshell::gtk::web_extension_directory(root / "bin/prog").has_value());
  // An executable in usr/bin finds the folder under usr/lib/prog, which is named after the
  // executable.
  put(root / "usr/lib/prog/webshell-extensions");
  EXPECT_EQ(webshell::gtk::web_extension_directory(root / "usr/bin/prog"),
            root / "usr/lib/prog/webshell-extensions");
  // Inside a bundle, the folder sits next to the executable.
  put(root / "X.app/Contents/MacOS/webshell-extensions");
  EXPECT_EQ(webshell::gtk::web_extension_directory(root / "X.app/Contents/MacOS/prog"),
            root / "X.app/Contents/MacOS/webshell-extensions");
  // A folder without the file does not count.
  fs::create_directories(root / "opt/webshell-extensions");
  EXPECT_FALSE(webshell::gtk::web_extension_directory(root / "opt/prog").has_value());
  // Inside the build tree: the build's own folder.
  auto built = webshell::gtk::web_extension_directory(fs::read_symlink("/proc/self/exe"));
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(fs::is_regular_file(*built / webshell::gtk::kWebExtensionFile));
}

TEST(Display, NoDisplayIsAnErrorNotACrash) {
  TempHome home;
  home.apply();
  // With both variables cleared no display can be opened, and build_application returns this
  // message instead of a value.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  webshell::AppContext context;
  context.config.bundle_id = "com.corvale.test";
  auto app = webshell::build_application(webshell::ApplicationBuilder(), std::move(context),
                                         webshell::gtk::make_backend());
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().text, "cannot open the display (no DISPLAY or WAYLAND_DISPLAY set)");
}

}  // namespace
}  // namespace corvale::testing
