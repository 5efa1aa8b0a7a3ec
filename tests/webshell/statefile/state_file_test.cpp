// The state-file module against what a user's data directory can really hold: links out of
// it, FIFOs, directories, huge files; and against a writer that is killed or runs out of space.
#include "webshell/statefile/state_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_home.h"
#include "tests/webshell/statefile/child_run.h"

namespace corvale::testing {
namespace {

namespace fs = std::filesystem;
namespace sf = webshell::state_file;
using namespace std::chrono_literals;

const sf::WriteOptions kOptions{
    .temp_name = "state.tmp", .durability = sf::Durability::kFlush, .create_directory = true};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class StateFileTest : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.path() / "data"; }
  fs::path outside() const { return home_.path() / "outside.txt"; }
  void SetUp() override {
    fs::create_directories(dir());
    put(outside(), "outside");
  }
  TempHome home_;
};

TEST_F(StateFileTest, WritesCreatesTheDirectoryAndReplacesWhole) {
  fs::path nested = dir() / "a" / "b";
  ASSERT_TRUE(sf::write(nested, "state", "first", kOptions).has_value());
  EXPECT_EQ(slurp(nested / "state"), "first");
  ASSERT_TRUE(sf::write(nested, "state", "2", kOptions).has_value());
  EXPECT_EQ(*sf::read(nested, "state", 100), "2");
  EXPECT_FALSE(fs::exists(nested / "state.tmp"));
  // Without creating, a missing directory is an error.
  sf::WriteOptions no_create = kOptions;
  no_create.create_directory = false;
  EXPECT_FALSE(sf::write(dir() / "missing", "state", "x", no_create).has_value());
  EXPECT_FALSE(fs::exists(dir() / "missing"));
}

TEST_F(StateFileTest, ReadsOnlyBoundedRegularFiles) {
  put(dir() / "small", "12345");
  EXPECT_EQ(*sf::read(dir(), "small", 5), "12345");
  EXPECT_FALSE(sf::read(dir(), "small", 4).has_value());
  EXPECT_FALSE(sf::read(dir(), "missing", 100).has_value());
  fs::create_directory(dir() / "folder");
  EXPECT_FALSE(sf::read(dir(), "folder", 100).has_value());
  // A link is refused wherever it points, inside the directory or out of it.
  fs::create_symlink(outside(), dir() / "out-link");
  fs::create_symlink(dir() / "small", dir() / "in-link");
  EXPECT_FALSE(sf::read(dir(), "out-link", 100).has_value());
  EXPECT_FALSE(sf::read(dir(), "in-link", 100).has_value());
  // Only plain names.
  for (const char* name : {"", ".", "..", "../outside.txt", "a/b"}) {
    EXPECT_FALSE(sf::read(dir(), name, 100).has_value()) << name;
    EXPECT_FALSE(sf::write(dir(), name, "x", kOptions).has_value()) << name;
  }
  // A file without a size (as under /proc) is still bounded by what is read.
  EXPECT_TRUE(sf::read("/proc/self", "cmdline", 1 << 20).has_value());
  EXPECT_FALSE(sf::read("/proc/self", "cmdline", 1).has_value());
}

TEST_F(StateFileTest, NeverWritesThroughALink) {
  // At the file's name: the link is replaced, its target keeps its content.
  fs::create_symlink(outside(), dir() / "state");
  ASSERT_TRUE(sf::write(dir(), "state", "new", kOptions).has_value());
  EXPECT_FALSE(fs::is_symlink(dir() / "state"));
  EXPECT_EQ(slurp(dir() / "state"), "new");
  EXPECT_EQ(slurp(outside()), "outside");
  // At the temporary name, also a dangling one.
  fs::create_symlink(outside(), dir() / "state.tmp");
  ASSERT_TRUE(sf::write(dir(), "state", "newer", kOptions).has_value());
  EXPECT_EQ(slurp(dir() / "state"), "newer");
  EXPECT_EQ(slurp(outside()), "outside");
  fs::create_symlink(home_.path() / "nothing", dir() / "state.tmp");
  ASSERT_TRUE(sf::write(dir(), "state", "newest", kOptions).has_value());
  EXPECT_FALSE(fs::exists(home_.path() / "nothing"));
  // Removing removes the link, never its target.
  fs::create_symlink(outside(), dir() / "gone");
  ASSERT_TRUE(sf::remove(dir(), "gone").has_value());
  EXPECT_FALSE(fs::is_symlink(dir() / "gone"));
  EXPECT_EQ(slurp(outside()), "outside");
  EXPECT_TRUE(sf::remove(dir(), "gone").has_value());
  EXPECT_TRUE(sf::remove(dir() / "no-such-dir", "gone").has_value());
}

// A FIFO with nobody at the other end would block an ordinary open for ever.
TEST_F(StateFileTest, AFifoAtEitherNameNeverBlocks) {
  ASSERT_EQ(::mkfifo((dir() / "state").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir() / "state.tmp").c_str(), 0600), 0);
  auto read = run_in_child([&] { return sf::read(dir(), "state", 100).has_value() ? 1 : 0; }, 10s);
  ASSERT_TRUE(read.has_value()) << "reading a FIFO blocked";
  EXPECT_EQ(*read, 0);
  auto written = run_in_child(
      [&] { return sf::write(dir(), "state", "data", kOptions).has_value() ? 0 : 1; }, 10s);
  ASSERT_TRUE(written.has_value()) << "writing beside a FIFO blocked";
  EXPECT_EQ(*written, 0);
  EXPECT_TRUE(fs::is_regular_file(dir() / "state"));
  EXPECT_EQ(slurp(dir() / "state"), "data");
  // A FIFO in place of the directory itself.
  ASSERT_EQ(::mkfifo((home_.path() / "fifo-dir").c_str(), 0600), 0);
  auto in_fifo = run_in_child(
      [&] {
        sf::WriteOptions no_create = kOptions;
        no_create.create_directory = false;
        bool ok = sf::read(home_.path() / "fifo-dir", "state", 100).has_value() ||
                  sf::write(home_.path() / "fifo-dir", "state", "x", no_create).has_value();
        return ok ? 1 : 0;
      },
      10s);
  ASSERT_TRUE(in_fifo.has_value()) << "a FIFO as the directory blocked";
  EXPECT_EQ(*in_fifo, 0);
}

// Each version is recognisable as whole: the same letter from the first byte to the last.
std::string version(char letter) {
  return std::string(3u << 20, letter);
}

bool whole_version(const std::string& text) {
  if (text.size() != 3u << 20) return false;
  return text.find_first_not_of(text.front()) == std::string::npos;
}

TEST_F(StateFileTest, AKilledWriterLeavesTheFormerFileWhole) {
  ASSERT_TRUE(sf::write(dir(), "state", version('a'), kOptions).has_value());
  for (int round = 0; round < 6; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t writer = start_child([&] {
      ::close(ready[0]);
      for (int i = 0;; ++i) {
        (void)sf::write(dir(), "state", version(static_cast<char>('b' + i % 20)), kOptions);
        if (i == 1) (void)::write(ready[1], "x", 1);
      }
      return 0;
    });
    ::close(ready[1]);
    char byte = 0;
    // Killed at a different moment of a write each round.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(1000 + round * 3777));
    ::kill(writer, SIGKILL);
    ASSERT_TRUE(wait_child(writer, 10s).has_value());
    std::string text = slurp(dir() / "state");
    EXPECT_TRUE(whole_version(text)) << "round " << round << ": " << text.size() << " bytes";
  }
}

// What running out of space must not do: leave a cut-off file. The new content does not fit.
int write_beyond_the_limit(const fs::path& in) {
  return sf::write(in, "state", version('z'), kOptions).has_value() ? 2 : 0;
}

TEST_F(StateFileTest, AFullDiskLeavesTheFormerFileWhole) {
  const fs::path mount = home_.path() / "small-disk";
  fs::create_directories(mount);
  auto code = run_in_child(
      [&] {
        if (!mount_private_tmpfs(mount.c_str(), "1m")) return 77;
        if (!sf::write(mount, "state", "former content", kOptions)) return 3;
        int failed = write_beyond_the_limit(mount);
        if (failed != 0) return failed;
        auto text = sf::read(mount, "state", 1 << 20);
        return text && *text == "former content" ? 0 : 4;
      },
      30s);
  ASSERT_TRUE(code.has_value());
  if (*code == 77) GTEST_SKIP() << "no permission to mount a tmpfs here";
  EXPECT_EQ(*code, 0);
}

TEST_F(StateFileTest, AFileSizeLimitLeavesTheFormerFileWhole) {
  ASSERT_TRUE(sf::write(dir(), "state", "former content", kOptions).has_value());
  auto code = run_in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        return write_beyond_the_limit(dir());
      },
      30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(slurp(dir() / "state"), "former content");
}

}  // namespace
}  // namespace corvale::testing
