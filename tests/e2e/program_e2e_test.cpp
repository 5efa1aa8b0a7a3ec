// Black-box runs of corvale-desktop on a display of the test's own: the start address rule, the
// main window on a loopback service, the last address across a quit, the offline page's
// way back to the remembered address, and the update commands behind the access policy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/main/file_text.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wm_display.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::LoopbackHttpServer;

// The test build's built-in service: the access policy and the offline page's content policy
// know only this origin.
constexpr std::uint16_t kTestServicePort = 47380;
constexpr const char* kNotice =
    "[corvale] not running from a .app bundle; click-to-navigate notifications (tier 1) "
    "disabled, using legacy notifications\n";

// Every test process gets a display of its own, managed by openbox, for itself and the tools
// it runs: the windows it finds, focuses and types into are its program's, never those of a
// test running beside it on a shared display.
class OwnDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<testing::WmDisplay>();
    ASSERT_TRUE(display_->ready()) << "Xvfb with openbox did not come up";
    for (const auto& [key, value] : display_->env()) {
      if (value) {
        setenv(key.c_str(), value->c_str(), 1);
      } else {
        unsetenv(key.c_str());
      }
    }
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<testing::WmDisplay> display_;
};
[[maybe_unused]] ::testing::Environment* const kOwnDisplay =
    ::testing::AddGlobalTestEnvironment(new OwnDisplay);

std::map<std::string, std::optional<std::string>> launch_env(const testing::TempHome& home,
                                                             std::optional<std::string> url) {
  std::map<std::string, std::optional<std::string>> env;
  for (const auto& [key, value] : home.env()) env[key] = value;
  env["CORVALE_DESKTOP_URL"] = std::move(url);
  return env;
}

std::filesystem::path last_url_file(const testing::TempHome& home) {
  return home.data_home() / "com.corvale.client" / "last-url.txt";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// Output of a command line; the tools run against the test's own display.
std::string run_tool(const std::vector<std::string>& args) {
  ChildProcess tool(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  tool.wait_for_exit(10s);
  return tool.stdout_text();
}

// The first X window whose name matches the pattern, polled for at most the timeout.
std::optional<std::string> find_window(const std::string& pattern,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string ids = run_tool({"/usr/bin/xdotool", "search", "--name", pattern});
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

// The X window whose name is exactly "Corvale".
std::optional<std::string> find_main_window(std::chrono::milliseconds timeout) {
  return find_window("^Corvale$", timeout);
}

// A page that asks for the update status and reports the answer or the refusal back.
std::string status_probe_page() {
  return R"(<!doctype html><html><head><title>Service</title></head><body><script>
function report(text) { fetch('/report?r=' + encodeURIComponent(text)); }
window.__WEBSHELL__.invoke('desktop_update_status', {}).then(
  function (value) { report('ok:' + JSON.stringify(value)); },
  function (error) { report('error:' + (typeof error === 'string' ? error : String(error && error.message || error))); });
</script></body></html>)";
}

std::optional<std::string> reported(const LoopbackHttpServer& server) {
  for (const auto& r : server.requests()) {
    if (r.path == "/report") return percent_decode(r.query.substr(r.query.find('=') + 1));
  }
  return std::nullopt;
}

TEST(E2eProgram, UnusableStartAddressStopsWithStatus101) {
  testing::TempHome home;
  for (const char* exe : {CORVALE_DESKTOP_EXE, CORVALE_DESKTOP_TESTBUILD_EXE}) {
    for (const char* url : {"", "http://[::1", "not a url"}) {
      ChildProcess child(exe, {}, launch_env(home, std::string(url)));
      EXPECT_EQ(child.wait_for_exit(20s), 101) << exe << " " << url;
      EXPECT_EQ(child.stderr_text(), "CORVALE_DESKTOP_URL is not a valid URL: Invalid URL\n")
          << exe << " " << url;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home.data_home() / "com.corvale.client"));
}

TEST(E2eProgram, OpensTheServiceAndRemembersTheLastPageAcrossAQuit) {
  testing::TempHome home;
  LoopbackHttpServer service([](const LoopbackHttpServer::Request& request) {
    LoopbackHttpServer::Response response;
    if (request.path == "/start") {
      response.body =
          "<!doctype html><title>Start</title><script>"
          "location.href='/docs/7?x=1#part';</script>";
    } else {
      response.body = "<!doctype html><title>Docs</title><p>docs</p>";
    }
    return response;
  });
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {},
                   launch_env(home, service.origin() + "/start"));
  ASSERT_TRUE(service.wait_for_requests("/start", 1, 30s)) << app.stderr_text();
  ASSERT_TRUE(service.wait_for_requests("/docs/7", 1, 30s)) << app.stderr_text();

  // The window keeps its own title, whatever the page calls itself.
  auto window = find_main_window(20s);
  ASSERT_TRUE(window.has_value());

  // The page load saved it already; the quit saves it again.
  auto expected = service.origin() + "/docs/7?x=1#part";
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (testing::read_file(last_url_file(home)) != expected &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", *window});
  run_tool({"/usr/bin/xdotool", "key", "ctrl+q"});
  auto status = app.wait_for_exit(30s);
  ASSERT_TRUE(status.has_value()) << "still running after Quit";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(testing::read_file(last_url_file(home)), expected);

  std::string err = app.stderr_text();
  std::size_t first = err.find(kNotice);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(kNotice, first + 1), std::string::npos) << "the notice appears once";
}

TEST(E2eProgram, OfflinePageLeadsBackToTheRememberedServicePage) {
  ASSERT_TRUE(testing::wait_for_free_port(kTestServicePort, 60s));
  testing::TempHome home;
  std::string origin = "http://127.0.0.1:" + std::to_string(kTestServicePort);
  std::filesystem::create_directories(last_url_file(home).parent_path());
  std::ofstream(last_url_file(home)) << origin << "/remembered/page?q=a%26b#x\n";

  // Nothing listens at launch: the main window opens on the offline page.
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, launch_env(home, origin + "/"));
  ASSERT_TRUE(find_main_window(30s).has_value()) << app.stderr_text();
  std::this_thread::sleep_for(1s);

  // Once the service answers, the offline page moves on to its target; the remembered page
  // then asks for the update status from the window "main".
  LoopbackHttpServer service(
      [](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        response.body = status_probe_page();
        return response;
      },
      kTestServicePort);
  ASSERT_TRUE(service.wait_for_requests("/report", 1, 40s)) << app.stderr_text();
  bool saw_target = false;
  for (const auto& r : service.requests()) {
    if (r.path == "/remembered/page" && r.query == "q=a%26b") saw_target = true;
  }
  EXPECT_TRUE(saw_target);
  EXPECT_EQ(reported(service), R"(ok:{"status":"idle"})");
}

TEST(E2eProgram, DownloadsGetAFreeNameAndAreReportedToThePage) {
  ASSERT_TRUE(testing::wait_for_free_port(kTestServicePort, 60s));
  testing::TempHome home;
  std::ofstream(home.downloads() / "report.pdf") << "old";
  LoopbackHttpServer service(
      [](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Response response;
        if (request.path == "/report.pdf") {
          response.content_type = "application/pdf";
          response.headers = {{"Content-Disposition", "attachment; filename=\"report.pdf\""}};
          response.body = "new";
          return response;
        }
        response.body = R"(<!doctype html><title>Files</title><body><script>
function report(text) { fetch('/report?r=' + encodeURIComponent(text)); }
window.__WEBSHELL__.listen('desktop://download-finished', function (e) {
  report(JSON.stringify(e.payload));
}).then(function () {
  var a = document.createElement('a');
  a.href = '/report.pdf';
  a.download = 'report.pdf';
  document.body.appendChild(a);
  a.click();
}, function (error) { report('error:' + String(error)); });
</script></body>)";
        return response;
      },
      kTestServicePort);
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, launch_env(home, service.origin() + "/"));
  ASSERT_TRUE(service.wait_for_requests("/report", 1, 40s)) << app.stderr_text();
  auto saved = home.downloads() / "report (1).pdf";
  EXPECT_EQ(reported(service), R"({"url":")" + service.origin() + R"(/report.pdf","path":")" +
                                   saved.string() +
                                   R"(","fileName":"report (1).pdf","success":true})");
  EXPECT_EQ(testing::read_file(saved), "new");
  EXPECT_EQ(testing::read_file(home.downloads() / "report.pdf"), "old");
}

TEST(E2eProgram, UpdateCommandsAreRefusedToOtherOrigins) {
  testing::TempHome home;
  LoopbackHttpServer other([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Response response;
    response.body = status_probe_page();
    return response;
  });
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, launch_env(home, other.origin() + "/"));
  ASSERT_TRUE(other.wait_for_requests("/report", 1, 40s)) << app.stderr_text();
  EXPECT_EQ(reported(other), "error:Command desktop_update_status not allowed by ACL");
}

TEST(E2eProgram, AServicePageOpensAPopupWithItsTitleFromItsOwnScript) {
  testing::TempHome home;
  LoopbackHttpServer service([](const LoopbackHttpServer::Request& request) {
    LoopbackHttpServer::Response response;
    if (request.path == "/popup") {
      response.body = "<!doctype html><title>Popup Page</title><p>popup</p>";
    } else {
      // Not a click: the page opens it on a timer after it loaded.
      response.body =
          "<!doctype html><title>Start</title><script>"
          "setTimeout(function () { window.open('/popup'); }, 100);</script>";
    }
    return response;
  });
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, launch_env(home, service.origin() + "/"));
  ASSERT_TRUE(service.wait_for_requests("/popup", 1, 30s)) << app.stderr_text();
  EXPECT_TRUE(find_window("^Popup Page$", 20s).has_value());
  EXPECT_TRUE(find_main_window(5s).has_value());
}

// A signal that ends the session (logout, shutdown, a service manager, Ctrl+C, a closed
// terminal) runs the exit order of Quit: the last address and the window state are written.
// Once with FIFOs in place of the state files, which must neither hang the exit nor survive it.
TEST(E2eProgram, EndingSignalsWriteTheLastAddressAndTheWindowState) {
  LoopbackHttpServer service([](const LoopbackHttpServer::Request& request) {
    LoopbackHttpServer::Response response;
    if (request.path == "/start") {
      // A same-document move after the load: only the exit can save that address.
      response.body =
          "<!doctype html><title>Start</title><script>addEventListener('load', function () {"
          "history.pushState({}, '', '/docs/after?x=1'); fetch('/moved'); });</script>";
    } else {
      response.body = "<!doctype html><p>other</p>";
    }
    return response;
  });
  const std::pair<int, bool> rounds[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, true}};
  for (const auto& [signo, fifos] : rounds) {
    SCOPED_TRACE(strsignal(signo));
    testing::TempHome home;
    const auto dir = last_url_file(home).parent_path();
    const auto state_file = dir / ".window-state.json";
    std::filesystem::create_directories(dir);
    if (fifos) {
      for (const auto& path : {state_file, dir / ".window-state.json.tmp", last_url_file(home),
                               dir / "last-url.tmp"}) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      }
    }
    std::size_t moved = service.request_count("/moved");
    ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {},
                     launch_env(home, service.origin() + "/start"));
    ASSERT_TRUE(service.wait_for_requests("/moved", moved + 1, 40s)) << app.stderr_text();
    ASSERT_TRUE(find_main_window(20s).has_value());
    app.signal(signo);
    auto status = app.wait_for_exit(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the signal";
    EXPECT_EQ(*status, 0) << app.stderr_text();

    ASSERT_TRUE(std::filesystem::is_regular_file(last_url_file(home)));
    EXPECT_EQ(testing::read_file(last_url_file(home)), service.origin() + "/docs/after?x=1");
    ASSERT_TRUE(std::filesystem::is_regular_file(state_file));
    auto state = testing::read_file(state_file).value_or("");
    EXPECT_TRUE(state.starts_with("{\n  \"main\": {\n    \"width\": ")) << state;
    EXPECT_FALSE(std::filesystem::exists(dir / ".window-state.json.tmp"));
  }
}

// The main window opens a service page in a popup and then goes to another site; the popup's
// page then asks for the update status, a restart and its own window's title.
TEST(E2eProgram, AServicePageInAPopupIsJudgedAsThePopup) {
  testing::TempHome home;
  auto main_left = std::make_shared<std::atomic<bool>>(false);
  LoopbackHttpServer service(
      [main_left](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Response response;
        if (request.path == "/popup") {
          response.body = R"(<!doctype html><title>Popup Page</title><script>
function report(text) { fetch('/report?r=' + encodeURIComponent(text)); }
function outcome(p) { return p.then(v => 'ok:' + JSON.stringify(v), e => 'error:' + e); }
(async function () {
  while ((await (await fetch('/main-left')).text()) !== 'yes') {
    await new Promise(done => setTimeout(done, 50));
  }
  const api = window.__WEBSHELL__;
  report([await outcome(api.invoke('desktop_update_status')),
          await outcome(api.invoke('desktop_update_restart')),
          await outcome(api.invoke('plugin:window|title')),
          Notification.permission].join('|'));
})();
</script>)";
        } else if (request.path == "/main-left") {
          response.content_type = "text/plain";
          response.body = main_left->load() ? "yes" : "no";
        } else if (request.path == "/elsewhere") {
          main_left->store(true);
          response.body = "<!doctype html><title>Elsewhere</title><p>another site</p>";
        } else {
          response.body = R"(<!doctype html><title>Start</title><script>
setTimeout(function () {
  window.open('/popup');
  setTimeout(function () { location = 'http://localhost:' + location.port + '/elsewhere'; }, 300);
}, 100);
</script>)";
        }
        return response;
      },
      kTestServicePort);
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, launch_env(home, service.origin() + "/"));
  ASSERT_TRUE(service.wait_for_requests("/report", 1, 40s)) << app.stderr_text();
  EXPECT_EQ(reported(service),
            "error:Command desktop_update_status not allowed by ACL|"
            "error:Command desktop_update_restart not allowed by ACL|"
            "ok:\"Popup Page\"|granted");
}

// With the start address on another origin than the built-in service, the page gets no
// commands: its new-window links stay plain links and notifications are denied.
TEST(E2eProgram, LinksOfARefusedPageStayPlainLinks) {
  testing::TempHome home;
  LoopbackHttpServer site(
      [](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Response response;
        if (request.path == "/opened") {
          response.body = "<!doctype html><title>Opened</title><p>opened</p>";
        } else {
          response.body = R"(<!doctype html><title>Start</title>
<a id="link" href="/opened" target="_blank">open</a><script>
setTimeout(function () {
  fetch('/report?r=' + encodeURIComponent(Notification.permission));
  document.getElementById('link').click();
}, 100);
</script>)";
        }
        return response;
      },
      kTestServicePort);
  std::string other = "http://localhost:" + std::to_string(kTestServicePort);
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, launch_env(home, other + "/"));
  ASSERT_TRUE(site.wait_for_requests("/report", 1, 40s)) << app.stderr_text();
  EXPECT_EQ(reported(site), "denied");
  // The link opened a window of the start origin, as a plain link does.
  EXPECT_TRUE(site.wait_for_requests("/opened", 1, 30s)) << app.stderr_text();
  EXPECT_TRUE(find_window("^Opened$", 20s).has_value());
}

// The web-content processes among the descendants of the process.
std::vector<pid_t> web_processes_of(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
    if (pid <= 0) continue;
    std::string stat = testing::read_file(entry.path() / "stat").value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After "pid (comm) " come the state and the parent's id.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
    name[pid] = testing::read_file(entry.path() / "comm").value_or("");
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t up = parent[pid]; up > 1; up = parent[up]) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

TEST(E2eProgram, AKilledWebContentProcessIsReplacedAndThePageLoadedAgain) {
  testing::TempHome home;
  LoopbackHttpServer service_([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Response response;
    response.headers = {{"Cache-Control", "no-store"}};
    response.body = "<!doctype html><title>Page</title><p>page</p>";
    return response;
  });
  auto* service = &service_;
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {},
                   launch_env(home, service->origin() + "/page"));
  ASSERT_TRUE(service->wait_for_requests("/page", 1, 30s)) << app.stderr_text();

  std::vector<pid_t> web = web_processes_of(app.pid());
  ASSERT_FALSE(web.empty()) << "no web-content process under " << app.pid();
  for (pid_t pid : web) ::kill(pid, SIGKILL);

  EXPECT_TRUE(service->wait_for_requests("/page", 2, 30s)) << app.stderr_text();
  EXPECT_FALSE(app.wait_for_exit(1s).has_value()) << "the program ended with the page";
  EXPECT_EQ(app.stderr_text().find("reload after"), std::string::npos) << app.stderr_text();
}

// The marks of the start-up timeline in stderr, in the order written.
std::vector<std::string> timeline_steps(const std::string& err) {
  std::vector<std::string> steps;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[timeline] ", 0) != 0) continue;
    std::istringstream fields(line.substr(11));
    double at = 0;
    fields >> at;
    std::string step;
    std::getline(fields >> std::ws, step);
    steps.push_back(step);
  }
  return steps;
}

TEST(E2eProgram, StartupTimelineOnlyWhenAskedAndInTheOrderOfStartUp) {
  // One home each: the first run's remembered page would be the second run's first page.
  testing::TempHome home;
  testing::TempHome second_home;
  LoopbackHttpServer service([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Response response;
    response.body = "<!doctype html><title>Page</title><p>page</p>";
    return response;
  });
  auto finished = [](const ChildProcess& app) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (app.stderr_text().find("load finished") == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  {
    ChildProcess quiet(CORVALE_DESKTOP_TESTBUILD_EXE, {},
                       launch_env(home, service.origin() + "/quiet"));
    ASSERT_TRUE(service.wait_for_requests("/quiet", 1, 30s)) << quiet.stderr_text();
    ASSERT_TRUE(find_main_window(20s).has_value());
    EXPECT_EQ(quiet.stderr_text().find("[timeline]"), std::string::npos) << quiet.stderr_text();
  }
  auto env = launch_env(second_home, service.origin() + "/timed");
  env["WEBSHELL_STARTUP_TIMELINE"] = "1";
  ChildProcess timed(CORVALE_DESKTOP_TESTBUILD_EXE, {}, env);
  ASSERT_TRUE(service.wait_for_requests("/timed", 1, 30s)) << timed.stderr_text();
  ASSERT_TRUE(finished(timed)) << timed.stderr_text();
  const std::vector<std::string> expected = {"main",
                                             "app context built",
                                             "toolkit ready",
                                             "web context built",
                                             "application built",
                                             "run loop ready",
                                             "menu built",
                                             "last address read",
                                             "probe answered",
                                             "web view created",
                                             "load requested",
                                             "window created",
                                             "window shown",
                                             "load committed",
                                             "load finished"};
  EXPECT_EQ(timeline_steps(timed.stderr_text()), expected) << timed.stderr_text();
}

// The updater's and the notification's libraries (and the TLS, LDAP and SSH libraries behind
// libcurl) load when first used, not at start-up, which they would only slow down.
TEST(E2eProgram, LibrariesOfLaterWorkAreNotLoadedAtStartUp) {
  testing::TempHome home;
  LoopbackHttpServer service([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Response response;
    response.body = "<!doctype html><title>Page</title><script>fetch('/loaded')</script>";
    return response;
  });
  ChildProcess app(CORVALE_DESKTOP_TESTBUILD_EXE, {}, launch_env(home, service.origin() + "/"));
  ASSERT_TRUE(service.wait_for_requests("/loaded", 1, 30s)) << app.stderr_text();
  ASSERT_TRUE(find_main_window(20s).has_value());
  std::string maps =
      testing::read_file("/proc/" + std::to_string(app.pid()) + "/maps").value_or("");
  ASSERT_NE(maps.find("libwebkit2gtk-4.1.so"), std::string::npos) << maps;
  for (const char* library :
       {"libcurl.so", "libsodium.so", "libarchive.so", "libplist-2.0.so", "libnotify.so"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
  }
}

}  // namespace
}  // namespace corvale
