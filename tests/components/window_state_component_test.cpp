// The window-state component against the test double: what reaches the file, and what a
// saved record does to a new window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "components/window_state/window_state.h"
#include "tests/support/temp_home.h"
#include "webshell/core/app.h"
#include "webshell/testing/double.h"

namespace ws = webshell::components;
namespace wt = webshell::testing;
using webshell::Json;

namespace {

// Every harness builds the component with these flags, so size, position and the maximized state
// are both applied to a new window and recorded from it.
constexpr ws::WindowStateFlags kSaved = ws::WindowStateFlags::kSize |
                                        ws::WindowStateFlags::kPosition |
                                        ws::WindowStateFlags::kMaximized;

// Reads the file in binary so the comparisons below are byte for byte; a file that cannot be
// opened yields no characters.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Produces one labelled member in the layout the component writes. A whole file is then "{\n" +
// record(...) + "\n}", and several records are joined with ",\n".
std::string record(const char* label, std::string members) {
  return "  \"" + std::string(label) + "\": {\n" + members + "\n  }";
}

// Emits the ten members in written order, with visible, decorated and fullscreen fixed at true,
// true and false. For example, members(1280, 832, 0, 0, 0, 0, false) is what a first launch writes
// for the main window here.
std::string members(unsigned w, unsigned h, int x, int y, int px, int py, bool max) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return "    \"width\": " + std::to_string(w) + ",\n    \"height\": " + std::to_string(h) +
         ",\n    \"x\": " + std::to_string(x) + ",\n    \"y\": " + std::to_string(y) +
         ",\n    \"prev_x\": " + std::to_string(px) + ",\n    \"prev_y\": " + std::to_string(py) +
         ",\n    \"maximized\": " + b(max) +
         ",\n    \"visible\": true,\n    \"decorated\": true,\n    \"fullscreen\": false";
}

// An application on the double whose data directory holds `file` (none: no file) when the
// component reads it.
class Harness {
 public:
  // The file is written before the component exists, so setup finds it. The predicate passed below
  // accepts only "main", which is what keeps popups from being restored or recorded.
  explicit Harness(std::optional<std::string> file) {
    dir_ = home_.data_home() / "com.corvale.client";
    std::filesystem::create_directories(dir_);
    if (file) std::ofstream(path(), std::ios::binary) << *file;
    auto component =
        ws::window_state_component([](std::string_view label) { return label == "main"; }, kSaved);
    // The double's data directory is set after building, so the component reads it then.
    auto setup = std::move(component.setup);
    // setup is moved out and nullptr is left in its place so that the build does not run it. The
    // saved function is called by hand once the double's data directory points at dir_.
    component.setup = nullptr;
    webshell::ApplicationBuilder builder;
    builder.add_component(std::move(component));
    auto app = wt::build_test_application(std::move(builder));
    EXPECT_TRUE(app.has_value());
    app_ = app->handle();
    wt::set_data_directory(app_, dir_);
    // setup runs with an empty Json configuration. A failure is reported with EXPECT, so the
    // harness is still constructed and the test carries on.
    EXPECT_TRUE(setup(app_, Json()).has_value());
  }

  // The state file inside the data directory; tests read it back after quit().
  std::filesystem::path path() const { return dir_ / ".window-state.json"; }
  const webshell::ApplicationHandle& app() const { return app_; }
  // Opens the window through the shell's normal path, so the component sees it being created and
  // applies any saved record to it.
  webshell::WebWindow open(const std::string& label) {
    webshell::WebWindowOptions options;
    options.label = label;
    auto window = webshell::new_web_window(app_, std::move(options));
    EXPECT_TRUE(window.has_value());
    return *window;
  }
  // The result is dereferenced without a check, so the label must name a window the double knows.
  wt::WindowRecord window(const std::string& label) { return *wt::window_record(app_, label); }
  // Every comparison with the file's text comes after this call, so this is where the tests expect
  // the state to be written.
  void quit() { webshell::prepare_exit(app_); }
  // Public so that the unwritable-directory test can replace the directory with a file.
  std::filesystem::path dir_;

 private:
  corvale::testing::TempHome home_;
  webshell::ApplicationHandle app_;
};

}  // namespace

// With no file, quitting writes only main's defaults: 1280×832 at (0,0), previous place (0,0).
// popup-0 fails the predicate and leaves no record.
TEST(WindowStateComponent, FirstLaunchWritesTheMainWindowOnly) {
  Harness h(std::nullopt);
  h.open("main");
  h.open("popup-0");
  h.quit();
  EXPECT_EQ(read_file(h.path()),
            "{\n" + record("main", members(1280, 832, 0, 0, 0, 0, false)) + "\n}");
}

TEST(WindowStateComponent, SavedRecordIsApplied) {
  struct Case {
    const char* name;
    int x, y;
    bool maximized;
    webshell::PhysicalPosition expected_position;
  };
  // The maximized case moves to prev (10,20) and then maximizes. The third case is saved at
  // (5000,5000), which touches no display of the double, so the shell's (0,0) stays while 1000×700
  // is still applied.
  for (const auto& c : {Case{"normal", 50, 60, false, {50, 60}},
                        Case{"maximized: the place before maximizing", 50, 60, true, {10, 20}},
                        Case{"display gone: the shell's placement", 5000, 5000, false, {0, 0}}}) {
    Harness h("{\n" + record("main", members(1000, 700, c.x, c.y, 10, 20, c.maximized)) + "\n}");
    h.open("main");
    auto w = h.window("main");
    EXPECT_EQ(w.size.width, 1000u) << c.name;
    EXPECT_EQ(w.size.height, 700u) << c.name;
    EXPECT_EQ(w.position.x, c.expected_position.x) << c.name;
    EXPECT_EQ(w.position.y, c.expected_position.y) << c.name;
    EXPECT_EQ(w.maximized, c.maximized) << c.name;
  }
}

TEST(WindowStateComponent, PopupsAreNeverRestored) {
  // The popup's saved 300×200 and maximized state are not applied: the window keeps the default
  // width and is not maximized.
  Harness h("{\n" + record("popup-0", members(300, 200, 50, 60, 0, 0, true)) + "\n}");
  h.open("popup-0");
  auto w = h.window("popup-0");
  EXPECT_EQ(w.size.width, 1280u);
  EXPECT_FALSE(w.maximized);
}

TEST(WindowStateComponent, DamagedFileIsIgnoredAndRewritten) {
  std::string damaged = "{\n" + record("main", members(1000, 700, 50, 60, 10, 20, false)) + "\n}";
  const std::string fullscreen = ",\n    \"fullscreen\": false";
  // Dropping the last member leaves valid JSON that lacks fullscreen. That alone makes the file
  // unreadable, so main opens with the defaults and quit() writes a fresh record.
  damaged.replace(damaged.find(fullscreen), fullscreen.size(), "");
  ASSERT_TRUE(Json::parse(damaged, nullptr, false).is_object());  // valid JSON, one key short
  Harness h(damaged);
  h.open("main");
  EXPECT_EQ(h.window("main").size.width, 1280u);
  h.quit();
  EXPECT_EQ(read_file(h.path()),
            "{\n" + record("main", members(1280, 832, 0, 0, 0, 0, false)) + "\n}");
}

TEST(WindowStateComponent, OtherLabelsAreWrittenBackUnchanged) {
  // The popup record is carried through byte for byte beside the main record written for this run,
  // and main comes first in the expected text.
  const std::string popup = record("popup-3", members(640, 480, 7, 8, 1, 2, true));
  Harness h("{\n" + popup + "\n}");
  h.open("main");
  h.quit();
  const std::string text = read_file(h.path());
  EXPECT_EQ(text,
            "{\n" + record("main", members(1280, 832, 0, 0, 0, 0, false)) + ",\n" + popup + "\n}");
}

TEST(WindowStateComponent, CloseRequestRecordsTheWindow) {
  Harness h(std::nullopt);
  auto main = h.open("main");
  ASSERT_TRUE(webshell::set_inner_size(main.native(), {900, 600}).has_value());
  ASSERT_TRUE(webshell::set_outer_position(main.native(), {-40, 30}).has_value());
  // No resize or move event is fired, so the recorded 900×600 at (-40,30) can only come from
  // reading the window when close is requested; the negative x shows signed values survive.
  wt::fire_close_requested(h.app(), "main");
  h.quit();
  EXPECT_EQ(read_file(h.path()),
            "{\n" + record("main", members(900, 600, -40, 30, 0, 0, false)) + "\n}");
}

TEST(WindowStateComponent, QuitWhileMaximizedKeepsTheSize) {
  Harness h(std::nullopt);
  auto main = h.open("main");
  // The record shows maximized true but keeps the 1280×832 default and (0,0) rather than any
  // maximized geometry.
  ASSERT_TRUE(webshell::maximize(main.native()).has_value());
  h.quit();
  EXPECT_EQ(read_file(h.path()),
            "{\n" + record("main", members(1280, 832, 0, 0, 0, 0, true)) + "\n}");
}

TEST(WindowStateComponent, UnwritableDirectoryIsSilent) {
  Harness h(std::nullopt);
  h.open("main");
  // The data directory's place is taken by a file: no directory, no state file, no crash.
  std::filesystem::remove_all(h.dir_);
  // A regular file now sits at the directory's path. quit() must return normally and must not turn
  // that path back into a directory, which the check below confirms.
  std::ofstream(h.dir_) << "x";
  h.quit();
  EXPECT_FALSE(std::filesystem::is_directory(h.dir_));
}

namespace {

// Sets the double's position, leaves its size unchanged with nullopt, then fires kMoved with the
// same point, the way a window manager reports a move.
void move(Harness& h, int x, int y) {
  wt::set_geometry(h.app(), "main", std::nullopt, webshell::PhysicalPosition{x, y});
  webshell::NativeWindowEvent moved{webshell::NativeWindowEvent::Kind::kMoved};
  moved.position = {x, y};
  wt::fire_window_event(h.app(), "main", moved);
}

// Sets the double's maximized flag first, then fires kMaximizedChanged with no position, so the
// component has to read the state from the window.
void set_maximized(Harness& h, bool maximized) {
  wt::set_window_state(h.app(), "main", maximized, false);
  wt::fire_window_event(
      h.app(), "main",
      webshell::NativeWindowEvent{webshell::NativeWindowEvent::Kind::kMaximizedChanged});
}

}  // namespace

TEST(WindowStateComponent, LateStepsOfTheWindowManagerAreNotRecorded) {
  Harness h("{\n" + record("main", members(1000, 700, 50, 60, 10, 20, false)) + "\n}");
  h.open("main");
  // After the apply returned: the window passes (0,0) on its way, then arrives.
  move(h, 0, 0);
  move(h, 50, 60);
  // From now on the user moves it.
  move(h, 300, 200);
  h.quit();
  // The saved place (50,60) was applied, so the steps through (0,0) back to it are not recorded.
  // The user's move to (300,200) becomes x/y, and the arrived place becomes prev.
  EXPECT_EQ(read_file(h.path()),
            "{\n" + record("main", members(1000, 700, 300, 200, 50, 60, false)) + "\n}");
}

TEST(WindowStateComponent, AMaximizedWindowKeepsThePlaceItReturnsTo) {
  Harness h("{\n" + record("main", members(1000, 700, 50, 60, 10, 20, false)) + "\n}");
  h.open("main");
  move(h, 50, 60);  // arrived
  // The window manager reports the state first, then steps through (-1,-1) to (0,0).
  set_maximized(h, true);
  move(h, -1, -1);
  move(h, 0, 0);
  h.quit();
  // x/y hold the maximized (0,0) while prev keeps (50,60); the steps through (-1,-1) are not
  // recorded as the place to return to.
  EXPECT_EQ(read_file(h.path()),
            "{\n" + record("main", members(1000, 700, 0, 0, 50, 60, true)) + "\n}");

  // Opened maximized at that place: the steps of maximizing again change nothing.
  Harness again(read_file(h.path()));
  again.open("main");
  // A maximized record is applied by moving to prev_x/prev_y before maximizing, so the reopened
  // window sits at (50,60).
  EXPECT_EQ(again.window("main").position.x, 50);
  EXPECT_EQ(again.window("main").position.y, 60);
  set_maximized(again, true);
  move(again, 0, 0);
  again.quit();
  // The same maximize steps end in the same record, so reopening and maximizing again leaves the
  // file unchanged.
  EXPECT_EQ(read_file(again.path()),
            "{\n" + record("main", members(1000, 700, 0, 0, 50, 60, true)) + "\n}");
}

TEST(WindowStateComponent, AMaximizeReportedAfterItsMovesReturnsToWhereTheyBegan) {
  const std::string placed =
      "{\n" + record("main", members(1000, 700, 50, 60, 10, 20, false)) + "\n}";
  {
    // After it arrived, the window manager's placing steps pass (0,0) and come back.
    Harness h(placed);
    h.open("main");
    move(h, 50, 60);
    move(h, 0, 0);
    move(h, 50, 60);
    h.quit();
    // A round trip away from the arrived place and back leaves the file byte-identical to the one
    // that was read.
    EXPECT_EQ(read_file(h.path()), placed);
  }
  Harness h(placed);
  h.open("main");
  move(h, 50, 60);
  move(h, -1, -1);
  move(h, 0, 0);
  // The maximize that follows the (-1,-1) and (0,0) steps claims them as its own, so x/y go back
  // to (50,60), where the steps began, and prev is (50,60) too.
  set_maximized(h, true);
  h.quit();
  EXPECT_EQ(read_file(h.path()),
            "{\n" + record("main", members(1000, 700, 50, 60, 50, 60, true)) + "\n}");
}

TEST(WindowStateComponent, AMaximizeBeforeTheArrivalWasSeenIsTheUsers) {
  // The window arrived where it was put without an event that showed it; its maximize is
  // recorded all the same, and so is the place it returns to.
  Harness h("{\n" + record("main", members(1000, 700, 50, 60, 10, 20, false)) + "\n}");
  h.open("main");
  move(h, 49, 59);  // a step on the way, not recorded
  set_maximized(h, true);
  move(h, 0, 0);
  h.quit();
  // The (49,59) step is dropped, yet the maximize is recorded and (50,60), the applied place,
  // becomes the place it returns to.
  EXPECT_EQ(read_file(h.path()),
            "{\n" + record("main", members(1000, 700, 0, 0, 50, 60, true)) + "\n}");
}
