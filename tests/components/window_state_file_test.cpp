/*
 * Tests the logic behind saving window state: the exact text layout and strict parsing of the
 * label-to-record map, the check that a saved place still touches a display, the plan built from a
 * record, the rules that fold window events into a record, and the read and write on disk. The
 * record functions are called in event order with a shared std::optional<MoveSeries> and a time
 * point. Moves that follow each other within kOneMove fold into one move, and where that move
 * began becomes prev_x/prev_y. Parsing is all or nothing. The disk test puts FIFOs and symlinks at
 * the file's names and checks that reads and writes neither block nor follow them.
 */
#include "components/window_state/window_state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace ws = webshell::components;
using webshell::Monitor;
using ws::SavedWindowRecord;
using ws::WindowStateFlags;

namespace {

// The full set of restored properties. ApplyPlans and RecordingFollowsTheRules pass narrower sets
// to show that each flag gates its own fields.
constexpr WindowStateFlags kSaved =
    WindowStateFlags::kSize | WindowStateFlags::kPosition | WindowStateFlags::kMaximized;

// The exact bytes that serialize produces for one record: two-space indentation, members in a
// fixed order, no trailing newline. The negative x shows signed output.
const char* const kMainOnly = R"({
  "main": {
    "width": 2560,
    "height": 1664,
    "x": -12,
    "y": 40,
    "prev_x": 0,
    "prev_y": 7,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// Wraps members into a compact one-record document under "main". Parsing accepts this spacing as
// well as the written layout.
std::string record_text(const std::string& members) {
  return R"({"main": {)" + members + "}}";
}
// All ten required members in order. The fault cases below are made by editing this text.
const std::string kTen =
    R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": true, )"
    R"("visible": false, "decorated": false, "fullscreen": true)";

// A single 1920×1080 display at the origin: (50,60) lies on it and (5000,5000) does not.
std::vector<Monitor> one_display() {
  return {Monitor{"A", {0, 0}, {1920, 1080}, 1.0}};
}

}  // namespace

TEST(WindowStateFile, LayoutIsByteExact) {
  ws::WindowStateMap map;
  map["main"] = SavedWindowRecord{2560, 1664, -12, 40, 0, 7, false, true, true, false};
  EXPECT_EQ(ws::serialize_window_state(map), kMainOnly);
  // An empty map is written as "{}" with no inner newline, unlike the multi-line layout of a
  // filled map.
  EXPECT_EQ(ws::serialize_window_state({}), "{}");
}

TEST(WindowStateFile, ReadsWhatItWrites) {
  auto map = ws::parse_window_state(kMainOnly);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at("main"),
            (SavedWindowRecord{2560, 1664, -12, 40, 0, 7, false, true, true, false}));
  // Parsing and then writing gives back the same bytes, so a file that has not changed is
  // rewritten identically.
  EXPECT_EQ(ws::serialize_window_state(*map), kMainOnly);
}

TEST(WindowStateFile, RecordOfAnotherLabelIsWrittenBackUnchanged) {
  const std::string text = R"({"popup-3": {"width": 640, "height": 480, "x": 5, "y": -6,
      "prev_x": 1, "prev_y": 2, "maximized": true, "visible": false, "decorated": false,
      "fullscreen": true, "extra": [1, {"a": null}]}})";
  auto map = ws::parse_window_state(text);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at("popup-3"),
            (SavedWindowRecord{640, 480, 5, -6, 1, 2, true, false, false, true}));
  auto again = ws::parse_window_state(ws::serialize_window_state(*map));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *map);
}

TEST(WindowStateFile, AcceptsBoundsAndSkipsUnknownMembers) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Unknown members are skipped whatever they hold, even when the name begins like a known one
  // ("width2") or a nested object reuses a known name with a wrong type.
  const std::vector<Case> cases = {
      {"empty object", "{}"},
      {"unknown key like a known one", record_text(kTen + R"(, "width2": 1)")},
      {"unknown scalar", record_text(R"("note": "x", )" + kTen)},
      {"unknown object", record_text(R"("note": {"width": "no"}, )" + kTen)},
      {"unknown array", record_text(kTen + R"(, "more": [[1], {"x": []}])")},
      {"blanks around", " \n" + record_text(kTen) + "\n "},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ws::parse_window_state(c.text).has_value()) << c.name;
  }
  // width takes the full unsigned 32-bit range and x/y the full signed 32-bit range; a height of 0
  // is accepted when parsing.
  auto limits = ws::parse_window_state(
      R"({"m": {"width": 4294967295, "height": 0, "x": -2147483648, "y": 2147483647,
      "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true,
      "fullscreen": false}})");
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->at("m").width, 4294967295u);
  EXPECT_EQ(limits->at("m").x, -2147483648);
  EXPECT_EQ(limits->at("m").y, 2147483647);
}

TEST(WindowStateFile, AnyFaultSpoilsTheWholeFile) {
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    // When `from` is absent, find gives npos and replace throws, so a mistyped case fails the test
    // loudly instead of passing its text on unedited.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string good = record_text(kTen);
  struct Case {
    const char* name;
    std::string text;
  };
  // Every case must give no map: a missing or doubled member, a wrong type, a fraction, a value
  // one past either 32-bit bound, a malformed document, or a bad second record even when the first
  // one is sound.
  const std::vector<Case> cases = {
      {"no fullscreen", replace(good, R"(, "fullscreen": true)", "")},
      {"no width", replace(good, R"("width": 1, )", "")},
      {"doubled key", replace(good, R"("x": 3)", R"("x": 3, "x": 3)")},
      {"width as text", replace(good, R"("width": 1)", R"("width": "1")")},
      {"width fractional", replace(good, R"("width": 1)", R"("width": 1.0)")},
      {"width negative", replace(good, R"("width": 1)", R"("width": -1)")},
      {"width too large", replace(good, R"("width": 1)", R"("width": 4294967296)")},
      {"x too large", replace(good, R"("x": 3)", R"("x": 2147483648)")},
      {"x too small", replace(good, R"("x": 3)", R"("x": -2147483649)")},
      {"x huge", replace(good, R"("x": 3)", R"("x": 18446744073709551615)")},
      {"maximized as number", replace(good, R"("maximized": true)", R"("maximized": 1)")},
      {"visible null", replace(good, R"("visible": false)", R"("visible": null)")},
      {"height object", replace(good, R"("height": 2)", R"("height": {})")},
      {"record not object", R"({"main": [1]})"},
      {"record scalar", R"({"main": 5})"},
      {"top level array", "[" + good + "]"},
      {"top level null", "null"},
      {"empty text", ""},
      {"not json", "window state"},
      {"truncated", good.substr(0, good.size() - 2)},
      {"trailing text", good + "x"},
      {"second record bad", R"({"a": {)" + kTen + R"(}, "main": {"width": 1}})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ws::parse_window_state(c.text).has_value()) << c.name;
  }
}

// A window counts as on a display when one of its corners, at x or x+width and y or y+height,
// falls in a display's range. That range includes the left and top edges but not the right and
// bottom: a right edge at 0 touches A, but a left edge at 4480, B's right edge, does not.
TEST(WindowStateFile, CornerTest) {
  const auto displays = std::vector<Monitor>{Monitor{"A", {0, 0}, {1920, 1080}, 1.0},
                                             Monitor{"B", {1920, 0}, {2560, 1440}, 2.0}};
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::uint32_t w, h;
    bool on;
  };
  const std::vector<Case> cases = {
      {"inside A", 100, 100, 800, 600, true},
      {"only bottom-right corner on A", -700, -500, 800, 600, true},
      {"right edge on A's left edge", -800, 10, 800, 600, true},
      {"bottom edge on A's top edge", 10, -600, 800, 600, true},
      {"left of everything", -900, 10, 800, 600, false},
      {"above everything", 10, -700, 800, 600, false},
      {"on B", 3000, 100, 400, 400, true},
      {"just past B's right edge", 4480, 0, 10, 10, false},
      {"below A, beside B's lower part", 0, 1080, 100, 100, false},
      {"spans both with no corner on either", -10, -10, 5000, 5000, false},
  };
  for (const auto& c : cases) {
    SavedWindowRecord r;
    r.x = c.x;
    r.y = c.y;
    r.width = c.w;
    r.height = c.h;
    EXPECT_EQ(ws::any_corner_on_display(r, displays), c.on) << c.name;
  }
  // With the largest values, the far corner lies beyond any 32-bit coordinate and must not land on
  // a display. An empty display list means nothing is on a display.
  SavedWindowRecord extreme{4294967295u, 4294967295u, 2147483647, 2147483647, 0, 0};
  EXPECT_FALSE(ws::any_corner_on_display(extreme, displays));
  EXPECT_FALSE(ws::any_corner_on_display(SavedWindowRecord{}, {}));
}

// The plan moves to x/y when not maximized and to prev_x/prev_y when maximized, and it resizes and
// maximizes as the flags allow.
TEST(WindowStateFile, ApplyPlans) {
  SavedWindowRecord normal{1000, 700, 50, 60, 10, 20, false};
  auto plan = ws::plan_apply(normal, one_display(), kSaved);
  ASSERT_TRUE(plan.move_to.has_value());
  EXPECT_EQ(plan.move_to->x, 50);
  EXPECT_EQ(plan.move_to->y, 60);
  ASSERT_TRUE(plan.resize_to.has_value());
  EXPECT_EQ(plan.resize_to->width, 1000u);
  EXPECT_EQ(plan.resize_to->height, 700u);
  EXPECT_FALSE(plan.maximize);

  // Maximized: the place before maximizing, then maximize.
  SavedWindowRecord maximized = normal;
  maximized.maximized = true;
  plan = ws::plan_apply(maximized, one_display(), kSaved);
  ASSERT_TRUE(plan.move_to.has_value());
  EXPECT_EQ(plan.move_to->x, 10);
  EXPECT_EQ(plan.move_to->y, 20);
  EXPECT_TRUE(plan.maximize);

  // A display that is gone: the shell's placement stays, the size still comes back.
  SavedWindowRecord elsewhere = maximized;
  // The display check uses x/y even though the move would go to prev: prev (10,20) lies on the
  // display, yet the plan has no move_to.
  elsewhere.x = 5000;
  elsewhere.y = 5000;
  plan = ws::plan_apply(elsewhere, one_display(), kSaved);
  EXPECT_FALSE(plan.move_to.has_value());
  ASSERT_TRUE(plan.resize_to.has_value());
  EXPECT_EQ(plan.resize_to->width, 1000u);
  EXPECT_TRUE(plan.maximize);

  // Only what the flags name.
  plan = ws::plan_apply(maximized, one_display(), WindowStateFlags::kSize);
  EXPECT_FALSE(plan.move_to.has_value());
  EXPECT_TRUE(plan.resize_to.has_value());
  EXPECT_FALSE(plan.maximize);
}

TEST(WindowStateFile, FirstLaunchRecord) {
  ws::WindowSnapshot window;
  window.size = {1280, 832};
  window.position = {64, 48};
  window.visible = false;  // not among the saved properties: the record keeps its default
  // Size and position are taken from the snapshot. prev stays (0,0) and maximized stays false, as
  // the expected record and text below show.
  auto record = ws::first_record(window, kSaved);
  EXPECT_EQ(record, (SavedWindowRecord{1280, 832, 64, 48, 0, 0, false, true, true, false}));

  ws::WindowStateMap map{{"main", record}};
  EXPECT_EQ(ws::serialize_window_state(map), R"({
  "main": {
    "width": 1280,
    "height": 832,
    "x": 64,
    "y": 48,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})");
}

// A new size is recorded only while the window is neither maximized nor minimized. A maximized
// window without decorations is the exception and records its size.
TEST(WindowStateFile, RecordingFollowsTheRules) {
  ws::WindowSnapshot normal;
  normal.size = {1280, 832};
  ws::WindowSnapshot maximized = normal;
  maximized.maximized = true;
  ws::WindowSnapshot minimized = normal;
  minimized.minimized = true;
  ws::WindowSnapshot max_undecorated = maximized;
  max_undecorated.decorated = false;

  struct Case {
    const char* name;
    ws::WindowSnapshot window;
    bool size_recorded;
  };
  for (const auto& c : std::vector<Case>{{"normal", normal, true},
                                         {"maximized", maximized, false},
                                         {"minimized", minimized, false},
                                         {"maximized, undecorated", max_undecorated, true}}) {
    SavedWindowRecord r{100, 100};
    ws::record_resized(r, {300, 200}, c.window, kSaved);
    EXPECT_EQ(r.width == 300 && r.height == 200, c.size_recorded) << c.name;
  }

  // Each call below is at least 2×kOneMove after the previous one, so every move starts its own
  // series.
  std::optional<ws::MoveSeries> series;
  const auto t0 = std::chrono::steady_clock::time_point{};
  SavedWindowRecord r{100, 100, 10, 20, 0, 0};
  ws::record_moved(r, {30, 40}, normal, kSaved, series, t0);
  // A move pushes the old place (10,20) into prev and records (30,40).
  EXPECT_EQ(r, (SavedWindowRecord{100, 100, 30, 40, 10, 20}));
  // A window manager repeating where the window is: no move, the previous place stays.
  ws::record_moved(r, {30, 40}, normal, kSaved, series, t0 + ws::kOneMove * 2);
  EXPECT_EQ(r, (SavedWindowRecord{100, 100, 30, 40, 10, 20}));
  // A move while minimized is ignored, as is one when the flags lack kPosition.
  ws::record_moved(r, {99, 99}, minimized, kSaved, series, t0 + ws::kOneMove * 4);
  EXPECT_EQ(r.x, 30);
  ws::record_moved(r, {99, 99}, normal, WindowStateFlags::kSize, series, t0 + ws::kOneMove * 6);
  EXPECT_EQ(r.x, 30);
}

// Moves at the given times (in tenths of kOneMove) from a window at (10, 20) that was at (1, 2)
// before; a maximize (or un-maximize) is a move to (-1, -1) with `maximized` set.
TEST(WindowStateFile, MovesInQuickSuccessionAreOneMove) {
  ws::WindowSnapshot normal;
  ws::WindowSnapshot maximized;
  maximized.maximized = true;
  struct Step {
    int tenths;
    int x, y;
    bool maximized_change = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    SavedWindowRecord expected;
  };
  // A drag within kOneMove is one move from (10,20). Steps that return to the start change
  // nothing, so prev stays (1,2). A maximize within a series undoes that series, so prev becomes
  // where it began. Un-maximizing steps start from the maximized (0,0).
  const std::vector<Case> cases = {
      {"one move", {{0, 30, 40}}, {0, 0, 30, 40, 10, 20}},
      {"a drag: one move from where it began",
       {{0, 11, 21}, {1, 12, 22}, {2, 50, 60}},
       {0, 0, 50, 60, 10, 20}},
      {"two moves apart", {{0, 30, 40}, {20, 50, 60}}, {0, 0, 50, 60, 30, 40}},
      {"steps that come back: no move", {{0, 0, 0}, {1, 10, 20}}, {0, 0, 10, 20, 1, 2}},
      {"a maximize reported after its moves returns to where they began",
       {{0, -1, -1}, {1, 0, 0}, {2, -1, -1, true}, {3, 0, 0}},
       {0, 0, 0, 0, 10, 20, true}},
      {"a maximize reported first", {{0, -1, -1, true}, {1, 0, 0}}, {0, 0, 0, 0, 10, 20, true}},
      {"a maximize long after a move keeps that move",
       {{0, 30, 40}, {20, -1, -1, true}, {21, 0, 0}},
       {0, 0, 0, 0, 30, 40, true}},
      {"un-maximizing steps are one move from the maximized place",
       {{0, -1, -1, true}, {1, 0, 0}, {20, 0, 0, true}, {21, 201, 151}, {22, 200, 150}},
       {0, 0, 200, 150, 0, 0}},
  };
  for (const auto& c : cases) {
    SavedWindowRecord r{0, 0, 10, 20, 1, 2};
    std::optional<ws::MoveSeries> series;
    bool is_maximized = false;
    for (const auto& step : c.steps) {
      // Multiplying before dividing keeps the fraction of kOneMove when the duration counts whole
      // ticks.
      const auto at = std::chrono::steady_clock::time_point{} + ws::kOneMove * step.tenths / 10;
      if (step.maximized_change) {
        is_maximized = !is_maximized;
        // The test sets r.maximized itself before the call, so the record function is left only
        // the places to settle.
        r.maximized = is_maximized;
        ws::record_maximized_changed(r, is_maximized ? maximized : normal, kSaved, series, at);
      } else {
        ws::record_moved(r, {step.x, step.y}, is_maximized ? maximized : normal, kSaved, series,
                         at);
      }
    }
    EXPECT_EQ(r, c.expected) << c.name;
  }
}

TEST(WindowStateFile, QuitWhileMaximizedKeepsThePreviousSize) {
  // The user's window, then a maximize that moves it to the display's corner.
  SavedWindowRecord r{1280, 832, 300, 200, 0, 0};
  ws::WindowSnapshot maximized;
  maximized.size = {1920, 1050};
  maximized.position = {0, 0};
  maximized.maximized = true;
  std::optional<ws::MoveSeries> series;
  // All four calls share one time point, so they belong to one series, in the order a maximize
  // reports them: state, move, size, then the read at quit.
  const auto at = std::chrono::steady_clock::now();
  ws::record_maximized_changed(r, maximized, kSaved, series, at);
  ws::record_moved(r, {0, 0}, maximized, kSaved, series, at);
  ws::record_resized(r, {1920, 1050}, maximized, kSaved);
  ws::record_current(r, maximized, kSaved);
  // The pre-maximize 1280×832 survives, (0,0) becomes x/y and (300,200) becomes prev. The plan
  // then moves there, resizes and maximizes.
  EXPECT_EQ(r, (SavedWindowRecord{1280, 832, 0, 0, 300, 200, true}));

  auto plan = ws::plan_apply(r, one_display(), kSaved);
  ASSERT_TRUE(plan.move_to.has_value());
  EXPECT_EQ(plan.move_to->x, 300);
  EXPECT_EQ(plan.move_to->y, 200);
  EXPECT_EQ(plan.resize_to->width, 1280u);
  EXPECT_TRUE(plan.maximize);
}

TEST(WindowStateFile, CloseRequestReadsTheWindow) {
  ws::WindowSnapshot normal;
  normal.size = {900, 600};
  normal.position = {-5, 7};
  SavedWindowRecord r{1, 1, 2, 2, 3, 3, true};
  // A normal snapshot sets size, position and maximized from the window, and prev (3,3) is left as
  // it was.
  ws::record_current(r, normal, kSaved);
  EXPECT_EQ(r, (SavedWindowRecord{900, 600, -5, 7, 3, 3, false}));

  ws::WindowSnapshot zero = normal;
  zero.size = {0, 600};
  zero.position = {1, 1};
  ws::record_current(r, zero, kSaved);
  // The zero width skips the size, but the position is still taken.
  EXPECT_EQ(r.width, 900u);  // a zero dimension is no size
  EXPECT_EQ(r.x, 1);

  ws::WindowSnapshot minimized = normal;
  minimized.minimized = true;
  minimized.position = {-32000, -32000};
  ws::record_current(r, minimized, kSaved);
  // A minimized snapshot changes neither the position nor the maximized flag.
  EXPECT_EQ(r.x, 1);
  EXPECT_FALSE(r.maximized);
}

// On disk: replaced whole through ".window-state.json.tmp"; a FIFO or a link in place of either
// name neither blocks nor leads the write elsewhere.
TEST(WindowStateFileOnDisk, ReplacesThroughItsSiblingAndNeverBlocks) {
  using namespace std::chrono_literals;
  namespace fs = std::filesystem;
  corvale::testing::TempHome home;
  const fs::path dir = home.data_home() / "com.corvale.client";
  const fs::path file = dir / ".window-state.json";
  const fs::path temp = dir / ".window-state.json.tmp";
  auto slurp = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ws::WindowStateMap map{{"main", SavedWindowRecord{1280, 832, 5, 6, 0, 0, false}}};

  // Before any write there is no file, and the read gives no value.
  EXPECT_FALSE(ws::read_window_state_file(dir).has_value());
  ASSERT_TRUE(ws::write_window_state_file(dir, map).has_value());  // creates the directory
  EXPECT_EQ(slurp(file), ws::serialize_window_state(map));
  // The sibling does not outlive a successful write.
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(*ws::read_window_state_file(dir), map);

  fs::remove(file);
  // Opening a FIFO can wait for the other end, so each call runs on its own thread with a
  // 10-second limit. The read gives no value, while the write succeeds and leaves the file holding
  // the written text.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return ws::read_window_state_file(dir); });
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "reading a FIFO blocked";
  EXPECT_FALSE(read.get().has_value());
  auto written =
      std::async(std::launch::async, [&] { return ws::write_window_state_file(dir, map); });
  ASSERT_EQ(written.wait_for(10s), std::future_status::ready) << "writing beside a FIFO blocked";
  EXPECT_TRUE(written.get().has_value());
  EXPECT_EQ(slurp(file), ws::serialize_window_state(map));

  const fs::path outside = home.path() / "outside.json";
  std::ofstream(outside) << "{}";
  fs::remove(file);
  // Both names are symlinks to a file outside the directory. The read refuses the file, and the
  // write puts a regular file in its place while the target keeps "{}".
  fs::create_symlink(outside, file);
  fs::create_symlink(outside, temp);
  EXPECT_FALSE(ws::read_window_state_file(dir).has_value());
  ASSERT_TRUE(ws::write_window_state_file(dir, map).has_value());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(slurp(outside), "{}");
}
