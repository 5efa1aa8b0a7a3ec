/*
 * Drives handle_download directly through a ShellApp fixture. It feeds the handler
 * DownloadRequested and DownloadFinished events, then checks the destination written back, the
 * return value, anything printed to standard error and the JSON payloads emitted. A request
 * reserves its destination until a matching finish releases it. Later requests for a held or
 * existing name therefore count up with " (n)" suffixes, and loops that reuse one name finish each
 * request first. Separate tables check fit_file_name's byte-length shortening and path_taken's
 * view of files, links and reservations.
 */
#include "src/main/downloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "src/main/download_names.h"
#include "tests/src/main/shell_fixture.h"
#include "webshell/base/utf8.h"

namespace corvale {
namespace {

namespace dbl = webshell::testing;
using testing::parse_url;
namespace fs = std::filesystem;

class DownloadTest : public ::testing::Test {
 protected:
  // Requested download; answers whether it goes on, and the destination it was given.
  std::pair<bool, fs::path> request(std::string_view url, fs::path proposed) {
    // handle_download writes the chosen destination into the event itself, so the variant is read
    // back after the call.
    webshell::WebDownloadEvent event =
        webshell::DownloadRequested{parse_url(url), std::move(proposed)};
    bool go_on = handle_download(app.handle(), webshell::WebView(app.handle(), "main"), event);
    return {go_on, std::get<webshell::DownloadRequested>(event).destination};
  }
  // A nullopt path leaves handle_download to pick the reservation by URL, as
  // FinishedReleasesOldestAndReports shows.
  bool finish(std::string_view url, std::optional<fs::path> path, bool success = true) {
    webshell::WebDownloadEvent event =
        webshell::DownloadFinished{parse_url(url), std::move(path), success};
    return handle_download(app.handle(), webshell::WebView(app.handle(), "main"), event);
  }
  // Collects the JSON payload of every event emitted so far, checking that each is a
  // download-finished event with no window label.
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (const auto& e : dbl::emitted_events(app.handle())) {
      EXPECT_EQ(e.event, "desktop://download-finished");
      EXPECT_FALSE(e.label.has_value());
      out.push_back(e.payload_json);
    }
    return out;
  }
  // Creates or truncates the file with one byte, enough for the name to count as taken.
  void touch(const fs::path& path) { std::ofstream(path) << "x"; }
  fs::path downloads() const { return app.home.downloads(); }

  testing::ShellApp app;
};

// A proposed path is kept as is when its parent exists. Otherwise only its final name is kept and
// placed in Downloads, with "download" for an empty name or for "/".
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
    finish("https://corvale.cloud/f", std::nullopt);  // free the name for the next case
  }
}

// A taken name gets " (1)" before its last extension only, and a leading dot is no extension. A
// stem that is not valid UTF-8 becomes "download", and such an extension is dropped.
TEST_F(DownloadTest, UniqueNamesTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report (1).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"},     {"README", "README (1)"},
      {"report.", "report (1)."},       {"bad\xFF.txt", "download (1).txt"},
      {"stem.\xFE", "stem (1)"},
  };
  // Nothing is finished between rows, so reservations pile up; the rows' names all differ, so they
  // do not collide.
  for (const auto& [taken, expected] : cases) {
    touch(downloads() / taken);
    auto [go_on, destination] = request("https://corvale.cloud/f", downloads() / taken);
    EXPECT_EQ(destination, downloads() / expected) << taken;
  }
}

// The counter skips both existing files and names still reserved by unfinished requests: the
// second request passes report (1).pdf because the first holds it.
TEST_F(DownloadTest, CountsUpPastFilesAndUnfinishedDownloads) {
  touch(downloads() / "report.pdf");
  EXPECT_EQ(request("https://corvale.cloud/r", downloads() / "report.pdf").second,
            downloads() / "report (1).pdf");
  EXPECT_EQ(request("https://corvale.cloud/r", downloads() / "report.pdf").second,
            downloads() / "report (2).pdf");
  // Two downloads of a name no file holds yet.
  EXPECT_EQ(request("https://corvale.cloud/n", downloads() / "new.txt").second,
            downloads() / "new.txt");
  // The first request reserved new.txt although no such file exists, so the second gets new
  // (1).txt.
  EXPECT_EQ(request("https://corvale.cloud/n", downloads() / "new.txt").second,
            downloads() / "new (1).txt");
}

// Two requests from one URL reserve a.txt and a (1).txt. A finish without a path releases and
// reports the oldest reservation for the URL, while a finish with a path reports that path.
TEST_F(DownloadTest, FinishedReleasesOldestAndReports) {
  auto first = request("https://corvale.cloud/same", downloads() / "a.txt").second;
  auto second = request("https://corvale.cloud/same", downloads() / "a.txt").second;
  ASSERT_EQ(second, downloads() / "a (1).txt");
  // The second finishes first, without a saved path: the oldest reservation is reported.
  EXPECT_TRUE(finish("https://corvale.cloud/same", std::nullopt, false));
  // Its name is free again, the second's is still held.
  EXPECT_EQ(request("https://corvale.cloud/o", downloads() / "a.txt").second, first);
  // Given the second's path explicitly, the payload carries that path and its own file name.
  EXPECT_TRUE(finish("https://corvale.cloud/same", second));
  auto sent = payloads();
  ASSERT_EQ(sent.size(), 2u);
  // The payload fields come out in the order url, path, fileName, success.
  EXPECT_EQ(sent[0], R"({"url":"https://corvale.cloud/same","path":")" + first.string() +
                         R"(","fileName":"a.txt","success":false})");
  EXPECT_EQ(sent[1], R"({"url":"https://corvale.cloud/same","path":")" + second.string() +
                         R"(","fileName":"a (1).txt","success":true})");
}

// With nothing reserved for the URL, fileName is "file" in all three rows: no path, a file name
// that is not valid UTF-8, and a path with no file name. A missing path is reported as null.
TEST_F(DownloadTest, FinishedWithoutReservation) {
  EXPECT_TRUE(finish("https://corvale.cloud/never", std::nullopt));
  EXPECT_TRUE(finish("https://corvale.cloud/never", fs::path("/tmp/x/\xFFq.bin")));
  EXPECT_TRUE(finish("https://corvale.cloud/never", fs::path("/")));
  auto sent = payloads();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(
      sent[0],
      R"({"url":"https://corvale.cloud/never","path":null,"fileName":"file","success":true})");
  // The byte that is not valid UTF-8 reaches the JSON as the replacement character U+FFFD.
  EXPECT_EQ(sent[1],
            "{\"url\":\"https://corvale.cloud/never\",\"path\":\"/tmp/x/\xEF\xBF\xBDq.bin\","
            "\"fileName\":\"file\",\"success\":true}");
  EXPECT_EQ(sent[2],
            R"({"url":"https://corvale.cloud/never","path":"/","fileName":"file","success":true})");
}

// Without a Downloads directory, handle_download returns false, leaves the proposed destination
// untouched, prints one line and reserves nothing.
TEST_F(DownloadTest, NoDownloadsDirectoryCancels) {
  dbl::set_downloads_directory(app.handle(), std::nullopt);
  testing::StderrCapture err;
  auto [go_on, destination] = request("https://corvale.cloud/f", "bare.txt");
  EXPECT_FALSE(go_on);
  EXPECT_EQ(destination, "bare.txt");
  EXPECT_EQ(err.take(), "[corvale] no Downloads directory: no home directory\n");
  EXPECT_TRUE(app.shell().downloads.value.reserved.empty());
}

// A missing Downloads folder is created before the destination is chosen, so the first name is
// used unchanged.
TEST_F(DownloadTest, MissingDownloadsFolderIsCreatedFirst) {
  fs::remove_all(downloads());
  auto [go_on, destination] = request("https://corvale.cloud/f", downloads() / "a.txt");
  EXPECT_TRUE(go_on);
  EXPECT_EQ(destination, downloads() / "a.txt");
  EXPECT_TRUE(fs::is_directory(downloads()));
}

// Only the prefix and the single newline are checked, since the rest of the message comes from the
// failed folder creation.
TEST_F(DownloadTest, DownloadsFolderThatCannotBeMadeCancelsWithOneLine) {
  fs::remove_all(downloads());
  touch(downloads());  // a file where the folder belongs
  testing::StderrCapture err;
  auto [go_on, destination] = request("https://corvale.cloud/f", "a.txt");
  EXPECT_FALSE(go_on);
  std::string line = err.take();
  EXPECT_TRUE(line.starts_with("[corvale] no Downloads directory: ")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_TRUE(app.shell().downloads.value.reserved.empty());
}

// A symbolic link whose target is gone still occupies its name, so the name is counted up rather
// than reused.
TEST_F(DownloadTest, DanglingLinkHoldsItsName) {
  fs::create_symlink(app.home.path() / "gone", downloads() / "report.pdf");
  EXPECT_EQ(request("https://corvale.cloud/r", downloads() / "report.pdf").second,
            downloads() / "report (1).pdf");
}

// Names over the limit are cut to at most 244 bytes (255 less the 11 of ".wkdownload") and at
// least 230. Cuts fall on a UTF-8 character boundary and keep the last extension when it fits.
TEST_F(DownloadTest, OverLongNamesAreShortenedKeepingTheExtension) {
  const std::string e_acute = "\xC3\xA9";  // two bytes: a cut must not split it
  std::string accents;
  while (accents.size() < 300) accents += e_acute;
  struct Case {
    std::string name;
    std::string ends_with;
  };
  const Case cases[] = {
      {std::string(300, 'a') + ".pdf", ".pdf"},
      {std::string(5000, 'b') + ".tar.gz", ".gz"},
      {accents + ".txt", ".txt"},
      {"x." + std::string(400, 'e'), ""},  // an extension that leaves no room is cut too
  };
  for (const auto& c : cases) {
    auto [go_on, destination] = request("https://corvale.cloud/long", downloads() / c.name);
    ASSERT_TRUE(go_on);
    std::string name = destination.filename().string();
    EXPECT_EQ(destination.parent_path(), downloads());
    EXPECT_LE(name.size(), 255u - 11);  // room for the web view's ".wkdownload"
    EXPECT_GE(name.size(), 230u);
    EXPECT_TRUE(webshell::utf8::is_valid(name)) << name;
    EXPECT_TRUE(name.ends_with(c.ends_with)) << name;
    // The shortened name can be created, and the next download of it still fits.
    touch(destination);
    ASSERT_TRUE(fs::exists(destination)) << name;
    // The shortened name is now taken, so the next request must still fit after " (1)" is
    // inserted, which cuts the stem further.
    auto next = request("https://corvale.cloud/long", downloads() / c.name).second;
    std::string next_name = next.filename().string();
    EXPECT_LE(next_name.size(), 255u - 11);
    EXPECT_NE(next_name.find(" (1)"), std::string::npos) << next_name;
    EXPECT_TRUE(next_name.ends_with(c.ends_with)) << next_name;
    touch(next);
    EXPECT_TRUE(fs::exists(next)) << next_name;
  }
}

// fit_file_name cuts the stem and keeps the extension until the name fits the byte limit. Twenty
// a's plus ".txt" at 20 bytes keep 16 a's, since 16 + 4 = 20.
TEST(ShellDownloadNames, FitTable) {
  EXPECT_EQ(fit_file_name("short.txt", 255), "short.txt");
  EXPECT_EQ(fit_file_name(std::string(20, 'a') + ".txt", 20), std::string(16, 'a') + ".txt");
  // The form with a counter and an extension fits them together: " (12)" and ".txt" take 9 of 25
  // bytes, leaving 16 for the stem.
  EXPECT_EQ(fit_file_name(std::string(30, 'a'), "12", std::string("txt"), 25),
            std::string(16, 'a') + " (12).txt");
  // "é" is two bytes: a limit inside it cuts before it.
  EXPECT_EQ(fit_file_name(std::string(16, 'a') + "\xC3\xA9\xC3\xA9.txt", 21),
            std::string(16, 'a') + ".txt");
  // At 22 bytes one two-byte character fits: 16 + 2 + 4 = 22.
  EXPECT_EQ(fit_file_name(std::string(16, 'a') + "\xC3\xA9\xC3\xA9.txt", 22),
            std::string(16, 'a') + "\xC3\xA9.txt");
  // A leading-dot name has no extension to keep, so it is cut straight to the limit.
  EXPECT_EQ(fit_file_name(".profile" + std::string(300, 'p'), 255).size(), 255u);
}

// A failed finish carrying an error message prints it on one line; a successful finish prints
// nothing, even for a URL with no reservation.
TEST_F(DownloadTest, FailedDownloadPrintsOneLine) {
  auto path = request("https://corvale.cloud/x", downloads() / "x.bin").second;
  {
    testing::StderrCapture err;
    webshell::WebDownloadEvent event =
        webshell::DownloadFinished{parse_url("https://corvale.cloud/x"), path, false, "disk full"};
    EXPECT_TRUE(handle_download(app.handle(), webshell::WebView(app.handle(), "main"), event));
    EXPECT_EQ(err.take(), "[corvale] download failed: disk full\n");
  }
  testing::StderrCapture err;
  EXPECT_TRUE(finish("https://corvale.cloud/y", std::nullopt, true));
  EXPECT_EQ(err.take(), "");
}

// The hook from on_download_event handles a view labelled "popup-3" just as it handles main,
// placing the file in Downloads.
TEST_F(DownloadTest, HookServesEveryWindow) {
  auto hook = on_download_event(app.handle());
  webshell::WebDownloadEvent event =
      webshell::DownloadRequested{parse_url("https://corvale.cloud/p"), "p.txt"};
  EXPECT_TRUE(hook(webshell::WebView(app.handle(), "popup-3"), event));
  EXPECT_EQ(std::get<webshell::DownloadRequested>(event).destination, downloads() / "p.txt");
}

// path_taken counts an existing directory, a file, a link to a file, a dangling link and a
// reserved path. A reservation is matched even when the path is spelled with a "." element.
TEST(ShellDownloadPathTaken, FilesLinksAndReservations) {
  testing::TempHome home;
  std::unordered_set<fs::path, PathHash> reserved{home.path() / "held"};
  std::ofstream(home.path() / "file") << "x";
  fs::create_symlink(home.path() / "file", home.path() / "good-link");
  fs::create_symlink(home.path() / "nothing", home.path() / "dangling-link");
  EXPECT_TRUE(path_taken(reserved, home.path() / "file"));
  EXPECT_TRUE(path_taken(reserved, home.path()));
  EXPECT_TRUE(path_taken(reserved, home.path() / "good-link"));
  EXPECT_TRUE(path_taken(reserved, home.path() / "dangling-link"));
  EXPECT_TRUE(path_taken(reserved, home.path() / "held"));
  EXPECT_TRUE(path_taken(reserved, home.path() / "." / "held"));  // element by element
  EXPECT_FALSE(path_taken(reserved, home.path() / "free"));
}

}  // namespace
}  // namespace corvale
