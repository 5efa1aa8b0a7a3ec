#include "webshell/core/app_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace webshell {
namespace {

TEST(CoreAppBundle, PathRuleTable) {
  // The executable path and the bundle it lies in ("" for none).
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", "/Applications/X.app"},
      {"/X.app/Contents/MacOS/x", "/X.app"},
      {"X.app/Contents/MacOS/x", "X.app"},
      {"/a/b.c.app/Contents/MacOS/x", "/a/b.c.app"},
      {"/Applications/X.app//Contents/./MacOS/x", "/Applications/X.app"},
      {"/X.app/Contents/MacOS/x/", "/X.app"},
      {"/tmp/Contents/MacOS/x", ""},
      {"/X.APP/Contents/MacOS/x", ""},
      {"/X.app/contents/MacOS/x", ""},
      {"/X.app/Contents/macos/x", ""},
      {"/.app/Contents/MacOS/x", ""},  // only a leading dot: no extension
      {"/X.app./Contents/MacOS/x", ""},
      {"/Contents/MacOS/x", ""},  // the third parent is the root
      {"/MacOS/x", ""},
      {"/x", ""},
      {"", ""},
      // The names must be the executable's own parents, not any part of the path.
      {"/opt/X.app/Contents/MacOS/tools/x", ""},
      {"/home/u/Contents/MacOS/bin/x", ""},
  };
  for (const auto& [path, bundle] : cases) {
    auto found = app_bundle_of(path);
    EXPECT_EQ(found.has_value(), *bundle != '\0') << path;
    if (found) {
      EXPECT_EQ(found->string(), bundle) << path;
    }
  }
}

// Hard copies of a tiny program that prints its own answer.
TEST(CoreAppBundle, RealLayouts) {
  corvale::testing::TempHome home;
  const std::pair<const char*, bool> layouts[] = {
      {"Applications/X.app/Contents/MacOS/x", true},
      {"Corvale.app/Contents/MacOS/corvale-desktop", true},
      {"tmp/Contents/MacOS/x", false},
      {"X.APP/Contents/MacOS/x", false},
      {"X.app/contents/MacOS/x", false},
      {"x", false},
  };
  for (const auto& [relative, expected] : layouts) {
    auto path = home.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(CORVALE_BUNDLE_PROBE, path);
    corvale::testing::ChildProcess child(path.string(), {});
    auto status = child.wait_for_exit(std::chrono::seconds(20));
    ASSERT_EQ(status, 0) << relative;
    // The exit can be seen before the reader has taken the line from the pipe.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (child.stdout_text().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(child.stdout_text(), expected ? "1\n" : "0\n") << relative;
  }
}

TEST(CoreAppBundle, StartedExecutableIsThisProgram) {
  EXPECT_EQ(started_executable().filename(), "core_app_bundle_test");
}

}  // namespace
}  // namespace webshell
