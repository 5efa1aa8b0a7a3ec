// Downloads as the program's hooks take them on the real backend, from the main window and
// from a popup: responses the view cannot show, a Downloads folder that does not exist yet,
// names the file system would refuse or that a dangling link holds, and a download that
// cannot be saved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "src/main/shell.h"
#include "tests/src/main/file_text.h"
#include "tests/src/main/gtk/program_fixture.h"

namespace corvale::testing {
namespace {

namespace fs = std::filesystem;

class DownloadsTest : public ProgramTest {
 protected:
  static LoopbackHttpServer::Response octets(std::string body) {
    LoopbackHttpServer::Response response;
    response.content_type = "application/octet-stream";
    response.body = std::move(body);
    return response;
  }
  static LoopbackHttpServer::Response attachment(const std::string& name, std::string body) {
    LoopbackHttpServer::Response response;
    response.content_type = "text/plain";
    response.headers = {{"Content-Disposition", "attachment; filename=\"" + name + "\""}};
    response.body = std::move(body);
    return response;
  }
  // A plain link without a download attribute, clicked.
  static void click_link(const webshell::WebView& view, const std::string& href) {
    ASSERT_TRUE(webshell::run_script(view, "var a = document.createElement('a'); a.href = '" +
                                               href + "'; document.body.appendChild(a); a.click();")
                    .has_value());
  }
  static void go_to(const webshell::WebView& view, const std::string& href) {
    ASSERT_TRUE(webshell::run_script(view, "location.href = '" + href + "';").has_value());
  }
  bool wait_for_file(const fs::path& path, const std::string& content) {
    return spin_until([&] { return read_file(path) == content; }, 30s);
  }
  std::string listing() const {
    std::string out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_.downloads(), ec)) {
      out += entry.path().filename().string() + "\n";
    }
    return out;
  }
  webshell::WebWindow open_popup() {
    open_from("/", "/popup/a");
    auto popup = wait_for_window("popup-0");
    EXPECT_TRUE(popup.has_value());
    EXPECT_TRUE(wait_for_address(popup->webview(), service("/popup/a")));
    // Polling means its script runs.
    EXPECT_TRUE(spin_until([&] { return polls_from("/popup/a") > 0; }, 15s));
    return *popup;
  }
  // The saved files whose names are the long name shortened (n's, then the infix, ".pdf").
  std::vector<std::string> saved_long_names(const std::string& infix) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_.downloads(), ec)) {
      std::string name = entry.path().filename().string();
      std::string stem = name.substr(0, name.find_first_not_of('n'));
      if (stem.size() >= 200 && name == stem + infix + ".pdf" && name.size() <= 255 - 11 &&
          read_file(entry.path()) == "long") {
        out.push_back(name);
      }
    }
    return out;
  }
  static std::vector<std::string> failure_lines(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("[corvale]")) out.push_back(line);
    }
    return out;
  }
};

TEST_F(DownloadsTest, ResponsesTheViewCannotShowAreSavedIntoADownloadsFolderMadeForThem) {
  fs::remove_all(home_.downloads());
  serve("/files/data.bin", octets("octets"));
  serve("/files/sheet", attachment("sheet.csv", "a,b"));
  ASSERT_NO_FATAL_FAILURE(start());
  ::testing::internal::CaptureStderr();
  const webshell::WebView main = webshell::find_web_window(app_->handle(), "main")->webview();

  click_link(main, "/files/data.bin");
  EXPECT_TRUE(wait_for_file(home_.downloads() / "data.bin", "octets")) << listing();
  go_to(main, "/files/sheet");
  EXPECT_TRUE(wait_for_file(home_.downloads() / "sheet.csv", "a,b")) << listing();
  // The page stays.
  EXPECT_TRUE(wait_for_address(main, service("/")));

  webshell::WebWindow popup = open_popup();
  click_link(popup.webview(), "/files/data.bin");
  EXPECT_TRUE(wait_for_file(home_.downloads() / "data (1).bin", "octets")) << listing();
  go_to(popup.webview(), "/files/sheet");
  EXPECT_TRUE(wait_for_file(home_.downloads() / "sheet (1).csv", "a,b")) << listing();
  EXPECT_TRUE(wait_for_address(popup.webview(), service("/popup/a")));

  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failure_lines(err).empty()) << err;
}

TEST_F(DownloadsTest, OverLongNamesAreShortenedAndDanglingLinksKeepTheirNames) {
  const std::string long_name = std::string(300, 'n') + ".pdf";
  serve("/files/long", attachment(long_name, "long"));
  serve("/files/report.pdf", octets("report"));
  fs::create_directories(home_.downloads());
  fs::create_symlink(home_.path() / "gone", home_.downloads() / "report.pdf");
  ASSERT_NO_FATAL_FAILURE(start());
  const webshell::WebView main = webshell::find_web_window(app_->handle(), "main")->webview();

  go_to(main, "/files/long");
  EXPECT_TRUE(spin_until([&] { return saved_long_names("").size() == 1; }, 30s)) << listing();

  webshell::WebWindow popup = open_popup();
  click_link(popup.webview(), "/files/report.pdf");
  EXPECT_TRUE(wait_for_file(home_.downloads() / "report (1).pdf", "report")) << listing();
  EXPECT_TRUE(fs::is_symlink(home_.downloads() / "report.pdf"));
  EXPECT_FALSE(fs::exists(home_.path() / "gone"));

  go_to(popup.webview(), "/files/long");
  EXPECT_TRUE(spin_until([&] { return saved_long_names(" (1)").size() == 1; }, 30s)) << listing();
}

// Standard error goes to a file of the test's own while it lives, readable at any moment.
class StderrFile {
 public:
  explicit StderrFile(fs::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;
  std::string text() const { return read_file(path_).value_or(""); }

 private:
  fs::path path_;
  int saved_ = -1;
};

TEST_F(DownloadsTest, ADownloadThatCannotBeSavedSaysSoOnce) {
  serve("/files/data.bin", octets("octets"));
  fs::remove_all(home_.downloads());
  std::ofstream(home_.downloads()) << "a file where the folder belongs";
  ASSERT_NO_FATAL_FAILURE(start());
  StderrFile captured(home_.path() / "stderr.txt");
  const webshell::WebView main = webshell::find_web_window(app_->handle(), "main")->webview();
  click_link(main, "/files/data.bin");
  // The download has ended once it said so and its reservation is gone (the two may come in
  // one turn of the loop, so the reservation alone may never be seen).
  Shell& shell = webshell::lookup_state<Shell>(app_->handle());
  bool ended = spin_until(
      [&] {
        std::lock_guard lock(shell.downloads.mutex);
        return !failure_lines(captured.text()).empty() && shell.downloads.value.reserved.empty();
      },
      30s);
  spin_for(300ms);  // a second line would come now
  std::string err = captured.text();
  ASSERT_TRUE(ended) << err;
  auto lines = failure_lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_TRUE(lines[0].starts_with("[corvale] download failed: ")) << lines[0];
}

}  // namespace
}  // namespace corvale::testing
