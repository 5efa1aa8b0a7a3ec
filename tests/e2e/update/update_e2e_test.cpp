// Black-box runs of the update path from an application bundle: the test build copied into
// Corvale.app, its built-in service on 127.0.0.1:47380 serving a page that follows
// "desktop://update-status", and its built-in feed on 127.0.0.1:47381 (HTTPS, a CA made for the
// test) offering 0.5.2 as a tar.gz of a new bundle signed with minisign.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "update_test_support.h"
#include "webshell/base/json.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::LoopbackHttpServer;
using testing::wait_for_free_port;

// What the test build has built in: its service origin and its feed address.
constexpr std::uint16_t kServicePort = 47380;
constexpr std::uint16_t kFeedPort = 47381;
constexpr const char* kServiceOrigin = "http://127.0.0.1:47380";
constexpr const char* kFeedPath = "/storage/v1/object/public/desktop-releases/latest.json";
constexpr const char* kPackagePath = "/packages/Corvale-0.5.2.app.tar.gz";
constexpr const char* kExecutableName = "corvale-desktop-testbuild";
constexpr const char* kMarker = "Contents/Resources/update-marker.txt";
constexpr const char* kNotBundleNotice = "not running from a .app bundle";

// The first cycle starts 15 s after setup; the download and install of a 60 MB bundle on
// loopback take a few seconds more.
constexpr auto kUpdateTimeout = 45s;

// Follows the update status and reports every payload, in order, as /status?json=...; on
// "ready" it moves to /after-ready in place (no load, so only the exit can save it) and asks
// for the restart.
constexpr const char* kServicePage = R"(<!doctype html><html><head><title>Service</title></head>
<body><script>
var queue = Promise.resolve();
function report(path, value) {
  queue = queue.then(function () {
    return fetch(path + '?json=' + encodeURIComponent(JSON.stringify(value)));
  }).catch(function () {});
  return queue;
}
window.__WEBSHELL__.listen('desktop://update-status', function (event) {
  var status = event.payload;
  report('/status', status).then(function () {
    if (!status || status.status !== 'ready') return;
    history.replaceState(null, '', '/after-ready');
    window.__WEBSHELL__.invoke('desktop_update_restart', {}).then(
      function (value) { report('/restart', value); },
      function (error) { report('/restart', 'error:' + error); });
  });
}).then(function () { report('/listening', location.pathname); },
        function (error) { report('/listening', 'error:' + error); });
</script></body></html>)";

std::string query_value(const std::string& query) {
  std::string raw = query.substr(query.find('=') + 1);
  char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  std::string text = decoded != nullptr ? decoded : "";
  g_free(decoded);
  return text;
}

// The payloads that the page reported for a path, in their order of arrival.
std::vector<std::string> reports(const LoopbackHttpServer& service, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& request : service.requests()) {
    if (request.path == path) out.push_back(query_value(request.query));
  }
  return out;
}

// Waits until the page reported a status that ends a cycle with a download.
bool wait_for_final_status(const LoopbackHttpServer& service, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& text : reports(service, "/status")) {
      auto json = webshell::Json::parse(text, nullptr, false);
      if (json.is_object() && json.contains("status") &&
          (json["status"] == "ready" || json["status"] == "error")) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every entry below the directory, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

// Staging folders of the installer in the given folders (beside the bundle, temporary).
std::vector<std::string> installer_leftovers(std::initializer_list<fs::path> dirs) {
  std::vector<std::string> out;
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".Corvale.app.update-")) out.push_back(name);
    }
  }
  return out;
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // A zombie whose new parent has not reaped it yet has ended all the same.
  auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() &&
         line[close_paren + 2] == 'Z';
}

// A live process other than `except` whose executable is `exe`, looked for until the timeout.
std::optional<pid_t> find_process(const fs::path& exe, pid_t except,
                                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t pid = static_cast<pid_t>(std::stol(name));
      if (pid == except) continue;
      std::error_code link_ec;
      if (fs::read_symlink(entry.path() / "exe", link_ec) == exe && !process_gone(pid)) {
        return pid;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

// SIGTERM, and SIGKILL when that is not enough within a few seconds.
void end_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  if (!process_gone(pid)) ::kill(pid, SIGKILL);
}

// Corvale.app of `version` in `parent` with a copy of the test build under Contents/MacOS, the
// shell's web process extension beside it, and an Info.plist naming it; `extra` files are added
// inside the bundle.
fs::path lay_out_bundle(const fs::path& parent, const std::string& version,
                        const std::vector<update_test::BundleFile>& extra) {
  std::vector<update_test::BundleFile> files = {
      {"Contents/Info.plist", update_test::info_plist(kExecutableName, version)}};
  files.insert(files.end(), extra.begin(), extra.end());
  auto bundle = update_test::make_bundle(parent, "Corvale.app", files);
  EXPECT_TRUE(bundle.has_value());
  fs::path exe = parent / "Corvale.app/Contents/MacOS" / kExecutableName;
  fs::create_directories(exe.parent_path());
  fs::copy_file(CORVALE_DESKTOP_TESTBUILD_EXE, exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms(0755));
  const fs::path extension = exe.parent_path() / "webshell-extensions";
  fs::create_directories(extension);
  fs::copy_file(WEBSHELL_EXTENSION_FILE, extension / "libwebshell-bridge.so",
                fs::copy_options::overwrite_existing);
  return parent / "Corvale.app";
}

class UpdateE2e : public update_test::IsolatedTest {
 protected:
  void SetUp() override {
    update_test::IsolatedTest::SetUp();
    ASSERT_TRUE(wait_for_free_port(kServicePort, 60s));
    ASSERT_TRUE(wait_for_free_port(kFeedPort, 60s));
    auto ca = update_test::TestCa::create(root() / "ca");
    ASSERT_TRUE(ca.has_value()) << ca.error().text;
    ca_ = *ca;
    bundle_ = lay_out_bundle(root() / "Applications", "0.5.1", {});
    service_ = std::make_unique<LoopbackHttpServer>(
        [](const LoopbackHttpServer::Request& request) {
          LoopbackHttpServer::Response response;
          if (request.path == "/status" || request.path == "/restart" ||
              request.path == "/listening") {
            response.content_type = "text/plain";
          } else {
            response.body = kServicePage;
          }
          return response;
        },
        kServicePort);
  }

  // Serves the manifest for 0.5.2 and the package (a bundle with the marker) signed by `key`;
  // the bundle's Info.plist names `bundle_version`.
  void serve_update(const update_test::SigningKey& key,
                    const std::string& bundle_version = "0.5.2") {
    fs::path parent = root() / "package";
    lay_out_bundle(parent, bundle_version, {{kMarker, "0.5.2\n"}});
    auto package = update_test::pack_tar_gz(parent, "Corvale.app");
    ASSERT_TRUE(package.has_value()) << package.error().text;
    auto signature = update_test::sign_bytes(key, *package, root() / "signing");
    ASSERT_TRUE(signature.has_value()) << signature.error().text;
    auto feed = update_test::FeedServer::start(ca_, root() / "feed", kFeedPort);
    ASSERT_TRUE(feed.has_value()) << feed.error().text;
    feed_ = std::move(*feed);
    webshell::Json manifest = {
        {"version", "v0.5.2"},
        {"notes", "marker"},
        {"pub_date", "2026-01-02T03:04:05Z"},
        {"platforms",
         {{"darwin-aarch64-app", {{"url", feed_->url(kPackagePath)}, {"signature", *signature}}}}}};
    feed_->set_route(kFeedPath, {.body = manifest.dump(), .content_type = "application/json"});
    feed_->set_route(kPackagePath, {.body = std::string(package->begin(), package->end())});
  }

  std::unique_ptr<ChildProcess> launch() {
    fs::path exe = executable();
    return std::make_unique<ChildProcess>(
        exe.string(), std::vector<std::string>{},
        std::map<std::string, std::optional<std::string>>{{"SSL_CERT_FILE", ca_.ca_cert.string()},
                                                          {"CORVALE_DESKTOP_URL", std::nullopt}});
  }

  // Runs the program against the served update, which must fail with `failure`: the status
  // ends in error, the bundle stays as it was and the program carries on.
  void expect_refused_update(const std::string& failure) {
    auto before = tree(bundle_);
    auto app = launch();
    ASSERT_TRUE(wait_for_final_status(*service_, kUpdateTimeout)) << app->stderr_text();
    EXPECT_EQ(reports(*service_, "/status"),
              (std::vector<std::string>{R"({"status":"checking"})",
                                        R"({"status":"downloading","version":"0.5.2"})",
                                        R"({"status":"error","version":"0.5.2"})"}));
    EXPECT_TRUE(app->wait_for_stderr("[corvale] update 0.5.2 failed: " + failure + "\n", 5s))
        << app->stderr_text();
    EXPECT_EQ(tree(bundle_), before);
    EXPECT_FALSE(fs::exists(bundle_ / kMarker));
    EXPECT_EQ(installer_leftovers({tmp(), bundle_.parent_path()}), std::vector<std::string>{});
    EXPECT_FALSE(app->wait_for_exit(0ms).has_value()) << "the program carries on";
    EXPECT_EQ(reports(*service_, "/restart"), std::vector<std::string>{});

    end_process(app->pid());
    EXPECT_TRUE(app->wait_for_exit(10s).has_value());
  }

  fs::path executable() const { return bundle_ / "Contents/MacOS" / kExecutableName; }
  fs::path last_url_file() const { return root() / "data/com.corvale.client/last-url.txt"; }

  update_test::TestCa ca_;
  fs::path bundle_;
  std::unique_ptr<LoopbackHttpServer> service_;
  std::unique_ptr<update_test::FeedServer> feed_;
};

TEST_F(UpdateE2e, InstallsInPlaceAndRestartsIntoTheNewBundle) {
  auto key = update_test::SigningKey::fixture();
  ASSERT_TRUE(key.has_value()) << key.error().text;
  serve_update(*key);
  if (HasFatalFailure()) return;
  // What an install killed in an earlier run left beside the bundle goes at the next start.
  const fs::path leftover = root() / "Applications/.Corvale.app.update-K1ll3d";
  ASSERT_TRUE(update_test::write_file(leftover / "new/Contents/Info.plist", "half"));

  auto started = std::chrono::steady_clock::now();
  auto app = launch();
  ASSERT_TRUE(wait_for_final_status(*service_, kUpdateTimeout)) << app->stderr_text();
  auto ready_after = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(reports(*service_, "/status"),
            (std::vector<std::string>{R"({"status":"checking"})",
                                      R"({"status":"downloading","version":"0.5.2"})",
                                      R"({"status":"ready","version":"0.5.2"})"}));
  // The update was there before the status said so.
  EXPECT_EQ(read_text(bundle_ / kMarker), "0.5.2\n");
  EXPECT_TRUE(fs::exists(executable()));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(installer_leftovers({tmp(), bundle_.parent_path()}), std::vector<std::string>{});
  EXPECT_EQ(feed_->requests().size(), 2u);

  // The page asked for the restart: the old process saves the address and ends with 0.
  auto status = app->wait_for_exit(30s);
  ASSERT_TRUE(status.has_value()) << "still running after the restart request\n"
                                  << app->stderr_text();
  EXPECT_EQ(*status, 0) << app->stderr_text();
  EXPECT_EQ(read_text(last_url_file()), std::string(kServiceOrigin) + "/after-ready");

  // The relaunched process is the new bundle's executable and opens the saved address.
  ASSERT_TRUE(service_->wait_for_requests("/after-ready", 1, 30s)) << app->stderr_text();
  auto relaunched = find_process(executable(), app->pid(), 10s);
  ASSERT_TRUE(relaunched.has_value()) << app->stderr_text();
  EXPECT_EQ(::getpgid(*relaunched), app->pid()) << "the relaunch stays in the launch's group";
  ASSERT_TRUE(service_->wait_for_requests("/listening", 2, 30s)) << app->stderr_text();
  EXPECT_EQ(reports(*service_, "/listening"),
            (std::vector<std::string>{R"("/")", R"("/after-ready")"}));
  end_process(*relaunched);
  EXPECT_TRUE(process_gone(*relaunched));
  ::kill(-app->pid(), SIGKILL);

  std::string err = app->stderr_text();
  EXPECT_EQ(err.find(kNotBundleNotice), std::string::npos) << err;
  EXPECT_EQ(err.find("[corvale] update"), std::string::npos) << err;
  std::printf("ready after %.1f s\n", std::chrono::duration<double>(ready_after).count());
}

TEST_F(UpdateE2e, PackageSignedWithAnotherKeyLeavesTheBundleAlone) {
  auto other = update_test::SigningKey::generate(root() / "other-key");
  ASSERT_TRUE(other.has_value()) << other.error().text;
  serve_update(*other);
  if (HasFatalFailure()) return;
  expect_refused_update("The signature was created with a different key than the one provided");
}

TEST_F(UpdateE2e, PackageOfAnotherVersionThanOfferedLeavesTheBundleAlone) {
  // Signed with the right key, offered as 0.5.2, but its bundle says it is 0.5.0.
  auto key = update_test::SigningKey::fixture();
  ASSERT_TRUE(key.has_value()) << key.error().text;
  serve_update(*key, "0.5.0");
  if (HasFatalFailure()) return;
  expect_refused_update("the update package holds version 0.5.0, not the offered 0.5.2");
}

}  // namespace
}  // namespace corvale
