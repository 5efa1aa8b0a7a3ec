/*
 * Tests how the main window's hooks save the current address to "last-url.txt" in the data
 * directory, and how read_initial_url_from reads it back. LastUrlTest builds a "main" window on
 * the test double with the page-load hook and window listener that setup attaches. show sets the
 * address the double reports. finish_load fires a finished load whose own URL differs from that
 * address, so the saved text must come from the current address. Saving is checked on loads, close
 * and exit requests, and odd files at the file's paths. Reading is checked against trimmed white
 * space, refused content, missing or special files, and size.
 */
#include "src/main/last_url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>

#include "src/main/startup.h"
#include "tests/src/main/file_text.h"
#include "tests/src/main/shell_fixture.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::parse_url;
using webshell::PageLoadPhase;
namespace dbl = webshell::testing;

// Missing parent directories are created, and the file is truncated and written in binary, so
// bytes such as "\r\n" or "\xFF" reach the file unchanged.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A main window on the double with the hooks setup would give it.
class LastUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webshell::WebWindowOptions options;
    options.label = "main";
    options.url = parse_url("https://corvale.cloud/");
    options.page_load_hook = on_main_page_load(app.handle());
    auto window = webshell::new_web_window(app.handle(), std::move(options));
    ASSERT_TRUE(window.has_value());
    webshell::add_window_listener(*window, on_main_window_event(app.handle()));
  }
  void show(std::string address) { dbl::set_current_url(app.handle(), "main", std::move(address)); }
  void finish_load() {
    // The event's own URL is deliberately unrelated to the shown address. This proves that saving
    // reads the view's current address instead.
    dbl::fire_page_load(app.handle(), "main",
                        {parse_url("https://x.invalid/"), PageLoadPhase::kFinished});
  }

  testing::ShellApp app;
};

TEST_F(LastUrlTest, FinishedLoadWritesTheCurrentAddressWithoutLineEnd) {
  show("https://corvale.cloud/docs/42?tab=a#section");
  testing::StderrCapture err;
  finish_load();
  // The query and fragment are kept, and no newline is added after them.
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/docs/42?tab=a#section");
  // "last-url.tmp" is the temporary sibling used while saving, and it must be gone once the save
  // succeeds.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "last-url.tmp"));
  EXPECT_EQ(err.take(), "");
}

TEST_F(LastUrlTest, StartedLoadDoesNothing) {
  show("https://corvale.cloud/docs");
  dbl::fire_page_load(app.handle(), "main",
                      {parse_url("https://corvale.cloud/"), PageLoadPhase::kStarted});
  EXPECT_FALSE(std::filesystem::exists(app.last_url_file()));
}

TEST_F(LastUrlTest, CloseRequestAndExitRequestSave) {
  show("https://corvale.cloud/a");
  dbl::fire_close_requested(app.handle(), "main");
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/a");

  // After the close the exit finds no main window and leaves the file as it is.
  handle_run_event(app.handle(), {webshell::RunLoopEvent::Kind::kExitRequested, 0});
  // The file is the same after the exit request: neither rewritten nor deleted.
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/a");
}

TEST_F(LastUrlTest, ACloseThePageRefusesSavesNothing) {
  show("https://corvale.cloud/editor");
  // With the page refusing to close, both the close request and the quit return false. Nothing is
  // saved and the window stays.
  dbl::set_page_stays(app.handle(), "main", true);
  EXPECT_FALSE(dbl::fire_close_requested(app.handle(), "main"));
  EXPECT_FALSE(dbl::fire_quit(app.handle()));
  EXPECT_FALSE(std::filesystem::exists(app.last_url_file()));
  EXPECT_TRUE(webshell::find_web_window(app.handle(), "main").has_value());
  dbl::set_page_stays(app.handle(), "main", false);
  EXPECT_TRUE(dbl::fire_quit(app.handle()));
  // Once the page lets go, the quit posts exactly one exit request, with code 0.
  EXPECT_EQ(dbl::posted_exit_requests(app.handle()), std::vector<int>{0});
}

// FIFOs at the file's and at the temporary file's names: saving and reading return at once.
TEST_F(LastUrlTest, FifosAtItsPathsNeverBlock) {
  std::filesystem::create_directories(app.data_dir());
  // Opening a FIFO for reading blocks until a writer appears. So the read and the save run on
  // async threads, and a 10 s limit turns a hang into a failure.
  ASSERT_EQ(::mkfifo(app.last_url_file().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((app.data_dir() / "last-url.tmp").c_str(), 0600), 0);
  show("https://corvale.cloud/kept");
  auto read = std::async(std::launch::async, [&] {
    return read_initial_url_from(app.last_url_file(), parse_url("https://corvale.cloud/"));
  });
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "reading a FIFO blocked";
  // A FIFO at the file's path counts as unreadable, and the start address is returned.
  EXPECT_EQ(read.get().href(), "https://corvale.cloud/");
  auto saved = std::async(std::launch::async, [&] { finish_load(); });
  ASSERT_EQ(saved.wait_for(10s), std::future_status::ready) << "saving beside a FIFO blocked";
  // The save replaced the FIFO with a regular file holding the address, and the FIFO at the
  // temporary name did not stall it.
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/kept");
}

TEST_F(LastUrlTest, ALinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  std::filesystem::create_directories(app.data_dir());
  const auto outside = app.data_dir().parent_path() / "outside.txt";
  write_file(outside, "https://corvale.cloud/outside");
  // The file's name is a symbolic link to a file outside the data directory.
  std::filesystem::create_symlink(outside, app.last_url_file());
  EXPECT_EQ(read_initial_url_from(app.last_url_file(), parse_url("https://corvale.cloud/")).href(),
            "https://corvale.cloud/");
  show("https://corvale.cloud/inside");
  finish_load();
  EXPECT_FALSE(std::filesystem::is_symlink(app.last_url_file()));
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/inside");
  // Saving replaced the link itself, and the file it pointed to keeps its old content.
  EXPECT_EQ(testing::read_file(outside), "https://corvale.cloud/outside");
}

TEST_F(LastUrlTest, ExitRequestSavesWhileTheWindowIsOpen) {
  show("https://corvale.cloud/b");
  // Ready is not a save point, so no file exists until the exit request.
  handle_run_event(app.handle(), {webshell::RunLoopEvent::Kind::kReady, 0});
  EXPECT_FALSE(std::filesystem::exists(app.last_url_file()));
  handle_run_event(app.handle(), {webshell::RunLoopEvent::Kind::kExitRequested, 0});
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/b");
}

TEST_F(LastUrlTest, RefusedSegmentDeletesOtherOriginsLeaveTheFile) {
  show("https://corvale.cloud/kept");
  finish_load();
  const char* untouched[] = {"app://localhost/offline.html?target=https%3A%2F%2Fcorvale.cloud%2F",
                             "https://other.example/page", "http://corvale.cloud/x", "about:blank"};
  for (const char* address : untouched) {
    show(address);
    finish_load();
    EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/kept") << address;
  }
  testing::StderrCapture err;
  // A "Logout" path segment counts as refused, so the file is deleted instead of overwritten.
  show("https://corvale.cloud/Logout?next=/");
  finish_load();
  EXPECT_FALSE(std::filesystem::exists(app.last_url_file()));
  // Deleting when no file exists is quiet too: the capture must stay empty.
  finish_load();  // deleting again: no file, nothing printed
  EXPECT_EQ(err.take(), "");
}

TEST_F(LastUrlTest, CurrentUrlErrorAndMissingDirectoryEndTheCallSilently) {
  write_file(app.last_url_file(), "https://corvale.cloud/old");
  // When the current address cannot be read, the load changes nothing and the old file stays.
  dbl::set_current_url(app.handle(), "main", webshell::fail("web view gone"));
  finish_load();
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/old");

  show("https://corvale.cloud/new");
  // Without a data directory, nothing is written.
  dbl::set_data_directory(app.handle(), std::nullopt);
  finish_load();
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/old");
}

TEST_F(LastUrlTest, CreatesTheDataDirectoryWithItsParents) {
  dbl::set_data_directory(app.handle(), app.home.path() / "deep/er/dir");
  show("https://corvale.cloud/x");
  finish_load();
  EXPECT_EQ(testing::read_file(app.home.path() / "deep/er/dir/last-url.txt"),
            "https://corvale.cloud/x");
}

TEST_F(LastUrlTest, FailedWriteKeepsTheOldFileAndPrintsNothing) {
  write_file(app.last_url_file(), "https://corvale.cloud/old");
  // The temporary sibling cannot be opened for writing (also as root).
  std::filesystem::create_directories(app.data_dir() / "last-url.tmp");
  show("https://corvale.cloud/new");
  testing::StderrCapture err;
  finish_load();
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/old");
  EXPECT_EQ(err.take(), "");
}

TEST_F(LastUrlTest, ReadOnlyDirectoryKeepsTheOldFile) {
  // Root ignores mode bits, so a read-only directory would not stop the write.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_file(app.last_url_file(), "https://corvale.cloud/old");
  std::filesystem::permissions(
      app.data_dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  show("https://corvale.cloud/new");
  finish_load();
  // Write permission is given back before the checks, so the directory can be removed afterwards.
  std::filesystem::permissions(app.data_dir(), std::filesystem::perms::owner_all);
  EXPECT_EQ(testing::read_file(app.last_url_file()), "https://corvale.cloud/old");
}

struct ReadCase {
  const char* name;
  std::string content;
  const char* expected;
};

TEST(ShellLastUrlRead, ReadBackRules) {
  const char* start = "https://corvale.cloud/";
  // Leading and trailing white space is trimmed, including the Unicode no-break, line and
  // paragraph separator, and ideographic spaces. A zero width space is not trimmed. Every other
  // case shown falls back to start.
  const ReadCase cases[] = {
      {"plain", "https://corvale.cloud/a", "https://corvale.cloud/a"},
      {"blanks and line end", "  https://corvale.cloud/a \r\n", "https://corvale.cloud/a"},
      {"tabs and form feed", "\t\fhttps://corvale.cloud/a\v", "https://corvale.cloud/a"},
      {"no-break space", "\xC2\xA0https://corvale.cloud/a\xC2\xA0", "https://corvale.cloud/a"},
      {"line separator", "\xE2\x80\xA8https://corvale.cloud/a\xE2\x80\xA9",
       "https://corvale.cloud/a"},
      {"ideographic space", "\xE3\x80\x80https://corvale.cloud/a\xE3\x80\x80\n",
       "https://corvale.cloud/a"},
      {"query and fragment", "https://corvale.cloud/a?b=c#d", "https://corvale.cloud/a?b=c#d"},
      {"other origin", "https://other.example/a", start},
      {"refused segment", "https://corvale.cloud/auth/x", start},
      {"does not parse", "https://exa mple.com:99999/", start},
      {"empty", "", start},
      {"only white space", " \n\xC2\xA0", start},
      {"not UTF-8", "https://corvale.cloud/\xFF", start},
      {"zero width space is no white space", "\xE2\x80\x8Bhttps://corvale.cloud/a", start},
  };
  testing::TempHome home;
  auto file = home.path() / "last-url.txt";
  for (const auto& c : cases) {
    write_file(file, c.content);
    auto initial = read_initial_url_from(file, parse_url(start));
    EXPECT_EQ(initial.href(), c.expected) << c.name;
    // The read must leave the content byte for byte as written.
    EXPECT_EQ(testing::read_file(file), c.content) << c.name << ": reading never changes the file";
  }
  // A missing file, no path at all, and a directory all give the start address.
  EXPECT_EQ(read_initial_url_from(home.path() / "missing.txt", parse_url(start)).href(), start);
  EXPECT_EQ(read_initial_url_from(std::nullopt, parse_url(start)).href(), start);
  EXPECT_EQ(read_initial_url_from(home.path(), parse_url(start)).href(), start);  // a directory
}

TEST(ShellLastUrlRead, HugeFileCountsAsUnreadable) {
  testing::TempHome home;
  auto file = home.path() / "last-url.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << "https://corvale.cloud/a";
  }
  // The file is now far larger than the limit even though it begins with a valid address, so it
  // counts as unreadable and the start address is returned.
  std::filesystem::resize_file(file, 100u * 1024 * 1024);  // sparse: 100 MB of zeros after it
  auto start = parse_url("https://corvale.cloud/");
  EXPECT_EQ(read_initial_url_from(file, start).href(), "https://corvale.cloud/");

  // Just under the limit is still read (and then refused only by its content).
  std::string padded = "https://corvale.cloud/b" + std::string(kLastUrlMaxBytes - 24, ' ');
  // The string is 23 + (kLastUrlMaxBytes - 24) = kLastUrlMaxBytes - 1 bytes. It is read, and the
  // trailing spaces are trimmed, leaving ".../b".
  write_file(file, padded);
  EXPECT_EQ(read_initial_url_from(file, start).href(), "https://corvale.cloud/b");
}

}  // namespace
}  // namespace corvale
