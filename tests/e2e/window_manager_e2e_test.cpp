// The program's windows under a window manager (openbox in a display of the test's own), as a
// user meets them: what size the page sees in the main window and in a popup, where a popup
// asked for a place goes, a saved size no display can show, and a maximized window across a
// quit and a relaunch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tests/src/main/file_text.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wm_display.h"
#include "webshell/base/json.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::LoopbackHttpServer;
using testing::WmDisplay;
using testing::XRect;

constexpr int kMenuBarAtMost = 60;

class WindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wm_.ready()) << "Xvfb with openbox did not come up"; }

  std::map<std::string, std::optional<std::string>> env(const std::string& url) const {
    auto out = wm_.env();
    for (const auto& [key, value] : home_.env()) out[key] = value;
    out["CORVALE_DESKTOP_URL"] = url;
    return out;
  }
  std::filesystem::path state_file() const {
    return home_.data_home() / "com.corvale.client" / ".window-state.json";
  }
  void write_state(const std::string& text) const {
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary) << text;
  }
  webshell::Json saved_main() const {
    auto text = testing::read_file(state_file());
    if (!text) return webshell::Json();
    auto json = webshell::Json::parse(*text, nullptr, false);
    return json.is_object() && json.contains("main") ? json["main"] : webshell::Json();
  }
  // Closes the main window as its close button does and waits for the program to end.
  void close_and_wait(ChildProcess& app, unsigned long window) {
    wm_.request_close(window);
    auto status = app.wait_for_exit(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the close request";
    EXPECT_EQ(*status, 0) << app.stderr_text();
  }
  // Waits until the frame stands at the place.
  bool frame_at(unsigned long window, int x, int y) {
    return WmDisplay::wait_until(
        [&] {
          auto frame = wm_.frame_rect(window);
          return frame && frame->x == x && frame->y == y;
        },
        15s);
  }
  std::string describe(unsigned long window) {
    auto frame = wm_.frame_rect(window);
    auto client = wm_.client_rect(window);
    if (!frame || !client) return "no window";
    return "frame " + std::to_string(frame->x) + "," + std::to_string(frame->y) + " " +
           std::to_string(frame->width) + "x" + std::to_string(frame->height) + ", client " +
           std::to_string(client->width) + "x" + std::to_string(client->height);
  }

  WmDisplay wm_;
  testing::TempHome home_;
};

// A service whose pages report their inner size ("/report?<page>=WxH") whenever it changes.
class SizeReports {
 public:
  SizeReports()
      : server_([this](const LoopbackHttpServer::Request& request) {
          LoopbackHttpServer::Response response;
          if (request.path == "/report") {
            auto eq = request.query.find('=');
            std::lock_guard lock(mutex_);
            latest_[request.query.substr(0, eq)] = request.query.substr(eq + 1);
            return response;
          }
          std::string name = request.path == "/" ? "main" : request.path.substr(1);
          std::string opens;
          if (request.path == "/") {
            opens =
                "setTimeout(function () {"
                "  window.open('/small', '', 'width=500,height=400');"
                "  window.open('/sized', '', 'width=700,height=450');"
                "  window.open('/placed', '', 'width=640,height=440,left=70,top=90');"
                "  window.open('/plain');"
                "}, 200);";
          }
          response.body = "<!doctype html><title>" + name +
                          "</title><body><script>"
                          "function report() { fetch('/report?" +
                          name +
                          "=' + innerWidth + 'x' + innerHeight); }"
                          "addEventListener('resize', report); report();" +
                          opens + "</script></body>";
          return response;
        }) {}
  std::string origin() const { return server_.origin(); }
  std::string latest(const std::string& page) {
    std::lock_guard lock(mutex_);
    auto it = latest_.find(page);
    return it == latest_.end() ? "" : it->second;
  }
  bool wait_for(const std::string& page, const std::string& value) {
    return WmDisplay::wait_until([&] { return latest(page) == value; }, 30s);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> latest_;
  LoopbackHttpServer server_;
};

TEST_F(WindowManagerTest, PagesSeeTheContentSizesAndPopupsGoWhereTheyAsked) {
  SizeReports service;
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, env(service.origin() + "/"));
  EXPECT_TRUE(service.wait_for("main", "1280x832")) << service.latest("main");
  EXPECT_TRUE(service.wait_for("sized", "700x450")) << service.latest("sized");
  // The popup's minimum (600 by 400) still holds.
  EXPECT_TRUE(service.wait_for("small", "600x400")) << service.latest("small");
  EXPECT_TRUE(service.wait_for("placed", "640x440")) << service.latest("placed");
  // No size asked for: the popup's own.
  EXPECT_TRUE(service.wait_for("plain", "1100x760"))
      << service.latest("plain") << app.stderr_text();

  // The menu bar adds to the window.
  auto main = wm_.find_window("Corvale", 20s);
  ASSERT_TRUE(main.has_value());
  auto client = wm_.client_rect(*main);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->width, 1280);
  EXPECT_GT(client->height, 832);
  EXPECT_LT(client->height, 832 + kMenuBarAtMost);

  // A requested place is applied.
  auto placed = wm_.find_window("placed", 20s);
  ASSERT_TRUE(placed.has_value());
  EXPECT_TRUE(frame_at(*placed, 70, 90)) << describe(*placed);
}

TEST_F(WindowManagerTest, ASavedSizeNoDisplayCanShowOpensAUsableWindow) {
  write_state(R"({
  "main": {
    "width": 100000,
    "height": 100000,
    "x": 10,
    "y": 10,
    "prev_x": 10,
    "prev_y": 10,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})");
  SizeReports service;
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, env(service.origin() + "/"));
  auto window = wm_.find_window("Corvale", 30s);
  ASSERT_TRUE(window.has_value()) << app.stderr_text();
  auto area = wm_.work_area();
  ASSERT_TRUE(area.has_value());
  EXPECT_TRUE(WmDisplay::wait_until(
      [&] {
        auto frame = wm_.frame_rect(*window);
        return frame && frame->x >= area->x && frame->y >= area->y &&
               frame->x + frame->width <= area->x + area->width &&
               frame->y + frame->height <= area->y + area->height;
      },
      20s))
      << describe(*window);
  // The page lives in it (no web process crashing over and over) and sees a sane size.
  ASSERT_TRUE(WmDisplay::wait_until([&] { return !service.latest("main").empty(); }, 30s));
  std::string seen = service.latest("main");
  int width = std::stoi(seen.substr(0, seen.find('x')));
  int height = std::stoi(seen.substr(seen.find('x') + 1));
  EXPECT_GE(width, 960) << seen;
  EXPECT_LE(width, area->width) << seen;
  EXPECT_GE(height, 600) << seen;
  EXPECT_LE(height, area->height) << seen;

  close_and_wait(app, *window);
  auto saved = saved_main();
  ASSERT_TRUE(saved.is_object());
  EXPECT_LE(saved["width"].get<int>(), area->width);
  EXPECT_LE(saved["height"].get<int>(), area->height);
}

TEST_F(WindowManagerTest, MaximizedAcrossARelaunchUnmaximizesToWhereItWas) {
  const std::string placed = R"({
  "main": {
    "width": 1000,
    "height": 640,
    "x": 200,
    "y": 150,
    "prev_x": 30,
    "prev_y": 40,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";
  write_state(placed);
  SizeReports service;
  {
    // Opened where it was saved and closed untouched: the file comes back as it was, the
    // window manager's late steps (and its placing moves) recorded nowhere.
    ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, env(service.origin() + "/"));
    auto window = wm_.find_window("Corvale", 30s);
    ASSERT_TRUE(window.has_value()) << app.stderr_text();
    ASSERT_TRUE(frame_at(*window, 200, 150)) << describe(*window);
    ASSERT_TRUE(service.wait_for("main", "1000x640")) << service.latest("main");
    close_and_wait(app, *window);
    EXPECT_EQ(testing::read_file(state_file()), placed);
  }
  {
    ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, env(service.origin() + "/"));
    auto window = wm_.find_window("Corvale", 30s);
    ASSERT_TRUE(window.has_value()) << app.stderr_text();
    ASSERT_TRUE(frame_at(*window, 200, 150)) << describe(*window);
    wm_.set_maximized(*window, true);
    ASSERT_TRUE(WmDisplay::wait_until([&] { return wm_.is_maximized(*window); }, 15s));
    ASSERT_TRUE(frame_at(*window, 0, 0)) << describe(*window);
    close_and_wait(app, *window);
    auto saved = saved_main();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["maximized"], true);
    EXPECT_EQ(saved["prev_x"], 200);
    EXPECT_EQ(saved["prev_y"], 150);
    EXPECT_EQ(saved["width"], 1000);
    EXPECT_EQ(saved["height"], 640);
  }
  {
    ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, env(service.origin() + "/"));
    auto window = wm_.find_window("Corvale", 30s);
    ASSERT_TRUE(window.has_value()) << app.stderr_text();
    ASSERT_TRUE(WmDisplay::wait_until([&] { return wm_.is_maximized(*window); }, 15s));
    wm_.set_maximized(*window, false);
    EXPECT_TRUE(frame_at(*window, 200, 150)) << describe(*window);
    // The page's latest size can be the one it had before the apply maximized the window: the
    // window itself must have its size back before the close request, which reaches the
    // program after the window manager's resize.
    EXPECT_TRUE(WmDisplay::wait_until(
        [&] {
          auto client = wm_.client_rect(*window);
          return client && client->width == 1000;
        },
        15s))
        << describe(*window);
    EXPECT_TRUE(service.wait_for("main", "1000x640")) << service.latest("main");
    close_and_wait(app, *window);
    auto saved = saved_main();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["maximized"], false);
    EXPECT_EQ(saved["x"], 200);
    EXPECT_EQ(saved["y"], 150);
    EXPECT_EQ(saved["width"], 1000);
    EXPECT_EQ(saved["height"], 640);
  }
}

}  // namespace
}  // namespace corvale
