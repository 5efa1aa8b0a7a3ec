#include "src/main/downloads.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/shell/shell_fixture.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;
using testing::parse_url;
namespace fs = std::filesystem;

// Each test gets a fresh ShellApp, whose temporary home supplies the Downloads folder, so names
// and reservations never leak between tests.
class DownloadTest : public ::testing::Test {
 protected:
  // Requested download; answers whether it goes on, and the destination it was given.
  std::pair<bool, fs::path> request(std::string_view url, fs::path proposed) {
    // The event is built as a variant and passed by reference because handle_download writes the
    // chosen destination into it; the destination is read back from the same variant afterwards.
    webshell::WebDownloadEvent event =
        webshell::DownloadRequested{parse_url(url), std::move(proposed)};
    bool go_on = handle_download(app.handle(), webshell::WebView(app.handle(), "main"), event);
    return {go_on, std::get<webshell::DownloadRequested>(event).destination};
  }
  bool finish(std::string_view url, std::optional<fs::path> path, bool success = true) {
    webshell::WebDownloadEvent event =
        webshell::DownloadFinished{parse_url(url), std::move(path), success};
    return handle_download(app.handle(), webshell::WebView(app.handle(), "main"), event);
  }
  // Collects every emitted event in order, checking that each is a download-finished event sent
  // without a window label.
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (const auto& e : dbl::emitted_events(app.handle())) {
      EXPECT_EQ(e.event, "desktop://download-finished");
      EXPECT_FALSE(e.label.has_value());
      out.push_back(e.payload_json);
    }
    return out;
  }
  // Writing one byte creates the file, so its name counts as taken.
  void touch(const fs::path& path) { std::ofstream(path) << "x"; }
  fs::path downloads() const { return app.home.downloads(); }

  testing::ShellApp app;
};

// A proposed path survives only when its parent exists. Otherwise its file name moves to
// Downloads, and "download" stands in when there is no file name, as with "" and "/".
TEST_F(DownloadTest, ProposedDestinationRules) {
  fs::path folder = app.home.path() / "elsewhere";
  fs::create_directories(folder);
  touch(app.home.path() / "a-file");
  struct Case {
    fs::path proposed;
    fs::path expected;
  };
  const Case cases[] = {
      {folder / "report.pdf", folder / "report.pdf"},
      {app.home.path() / "missing/report.pdf", downloads() / "report.pdf"},
      {"bare.txt", downloads() / "bare.txt"},
      {"", downloads() / "download"},
      {"/", downloads() / "download"},
      // The parent of "elsewhere/.." exists, so the path itself is the candidate; as it is
      // taken, the name is derived from "download" in that parent.
      {folder / "..", folder / "download (1)"},
      // Any entry at the parent path counts, not only a folder.
      {app.home.path() / "a-file/x.bin", app.home.path() / "a-file/x.bin"},
  };
  for (const auto& c : cases) {
    auto [go_on, destination] = request("https://corvale.cloud/f", c.proposed);
    EXPECT_TRUE(go_on) << c.proposed;
    EXPECT_EQ(destination, c.expected) << c.proposed;
    // Without this finish the reservation would stay held, and a later case with the same name
    // would get " (1)" added.
    finish("https://corvale.cloud/f", std::nullopt);  // free the name for the next case
  }
}

// Table of taken names and the name chosen instead. " (1)" goes before the last extension only
// ("archive.tar.gz" becomes "archive.tar (1).gz"). A name with only a leading dot has no
// extension. A stem with an invalid byte becomes "download", and an extension with one is dropped.
TEST_F(DownloadTest, UniqueNamesTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report (1).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"},     {"README", "README (1)"},
      {"report.", "report (1)."},       {"bad\xFF.txt", "download (1).txt"},
      {"stem.\xFE", "stem (1)"},
  };
  for (const auto& [taken, expected] : cases) {
    touch(downloads() / taken);
    auto [go_on, destination] = request("https://corvale.cloud/f", downloads() / taken);
    EXPECT_EQ(destination, downloads() / expected) << taken;
  }
}

// Reservations count as taken just like files. The second request for report.pdf skips "report
// (1).pdf" because the first request still holds it. For "new.txt", the first request reserves the
// free name itself, so the second gets " (1)".
TEST_F(DownloadTest, CountsUpPastFilesAndUnfinishedDownloads) {
  touch(downloads() / "report.pdf");
  EXPECT_EQ(request("https://corvale.cloud/r", downloads() / "report.pdf").second,
            downloads() / "report (1).pdf");
  EXPECT_EQ(request("https://corvale.cloud/r", downloads() / "report.pdf").second,
            downloads() / "report (2).pdf");
  // Two downloads of a name no file holds yet.
  EXPECT_EQ(request("https://corvale.cloud/n", downloads() / "new.txt").second,
            downloads() / "new.txt");
  EXPECT_EQ(request("https://corvale.cloud/n", downloads() / "new.txt").second,
            downloads() / "new (1).txt");
}

// Two requests for the same URL queue two reservations. A finish that carries no path releases and
// reports the oldest, first, with its success flag false. A finish that names a path reports that
// path.
TEST_F(DownloadTest, FinishedReleasesOldestAndReports) {
  auto first = request("https://corvale.cloud/same", downloads() / "a.txt").second;
  auto second = request("https://corvale.cloud/same", downloads() / "a.txt").second;
  ASSERT_EQ(second, downloads() / "a (1).txt");
  // The second finishes first, without a saved path: the oldest reservation is reported.
  EXPECT_TRUE(finish("https://corvale.cloud/same", std::nullopt, false));
  // Its name is free again, the second's is still held.
  EXPECT_EQ(request("https://corvale.cloud/o", downloads() / "a.txt").second, first);
  EXPECT_TRUE(finish("https://corvale.cloud/same", second));
  auto sent = payloads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"url":"https://corvale.cloud/same","path":")" + first.string() +
                         R"(","fileName":"a.txt","success":false})");
  EXPECT_EQ(sent[1], R"({"url":"https://corvale.cloud/same","path":")" + second.string() +
                         R"(","fileName":"a (1).txt","success":true})");
}

// With nothing reserved, the payload takes the given path, or null when none is given, and invalid
// bytes in it become U+FFFD. In all three cases fileName is "file".
TEST_F(DownloadTest, FinishedWithoutReservation) {
  EXPECT_TRUE(finish("https://corvale.cloud/never", std::nullopt));
  EXPECT_TRUE(finish("https://corvale.cloud/never", fs::path("/tmp/x/\xFFq.bin")));
  EXPECT_TRUE(finish("https://corvale.cloud/never", fs::path("/")));
  auto sent = payloads();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(
      sent[0],
      R"({"url":"https://corvale.cloud/never","path":null,"fileName":"file","success":true})");
  EXPECT_EQ(sent[1],
            "{\"url\":\"https://corvale.cloud/never\",\"path\":\"/tmp/x/\xEF\xBF\xBDq.bin\","
            "\"fileName\":\"file\",\"success\":true}");
  EXPECT_EQ(sent[2],
            R"({"url":"https://corvale.cloud/never","path":"/","fileName":"file","success":true})");
}

// Without a Downloads folder, the request is refused, the proposed destination is left as it was,
// one line goes to stderr, and nothing is reserved.
TEST_F(DownloadTest, NoDownloadsDirectoryCancels) {
  dbl::set_downloads_directory(app.handle(), std::nullopt);
  testing::StderrCapture err;
  auto [go_on, destination] = request("https://corvale.cloud/f", "bare.txt");
  EXPECT_FALSE(go_on);
  EXPECT_EQ(destination, "bare.txt");
  EXPECT_EQ(err.take(), "[corvale] no Downloads directory: no home directory\n");
  EXPECT_TRUE(app.shell().downloads.value.reserved.empty());
}

// The hook from on_download_event answers for any window label, here a popup, not only "main".
TEST_F(DownloadTest, HookServesEveryWindow) {
  auto hook = on_download_event(app.handle());
  webshell::WebDownloadEvent event =
      webshell::DownloadRequested{parse_url("https://corvale.cloud/p"), "p.txt"};
  EXPECT_TRUE(hook(webshell::WebView(app.handle(), "popup-3"), event));
  EXPECT_EQ(std::get<webshell::DownloadRequested>(event).destination, downloads() / "p.txt");
}

// path_taken is true for any existing entry, including a folder and a link whose target exists. It
// is false for a dangling link, so existence is checked through links. It is also true for a
// reserved path.
TEST(ShellDownloadPathTaken, FilesLinksAndReservations) {
  testing::TempHome home;
  std::unordered_set<fs::path, PathHash> reserved{home.path() / "held"};
  std::ofstream(home.path() / "file") << "x";
  fs::create_symlink(home.path() / "file", home.path() / "good-link");
  fs::create_symlink(home.path() / "nothing", home.path() / "dangling-link");
  EXPECT_TRUE(path_taken(reserved, home.path() / "file"));
  EXPECT_TRUE(path_taken(reserved, home.path()));
  EXPECT_TRUE(path_taken(reserved, home.path() / "good-link"));
  EXPECT_FALSE(path_taken(reserved, home.path() / "dangling-link"));
  EXPECT_TRUE(path_taken(reserved, home.path() / "held"));
  EXPECT_TRUE(path_taken(reserved, home.path() / "." / "held"));  // element by element
  EXPECT_FALSE(path_taken(reserved, home.path() / "free"));
}

}  // namespace
}  // namespace corvale
