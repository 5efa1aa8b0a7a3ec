/*
 * Checks when an executable path counts as lying inside an application bundle, first as a string
 * table through is_app_bundle_path and then end to end by running a probe program copied into real
 * folder layouts under a temporary home. The table shows that ".app", "Contents" and "MacOS" must
 * match case for case, and that doubled slashes, "." elements and a trailing slash still match.
 */
#include "src/main/app_bundle.h"

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace corvale {
namespace {

TEST(ShellAppBundle, PathRuleTable) {
  const std::pair<const char*, bool> cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", true},
      {"/X.app/Contents/MacOS/x", true},
      {"X.app/Contents/MacOS/x", true},
      {"/a/b.c.app/Contents/MacOS/x", true},
      {"/Applications/X.app//Contents/./MacOS/x", true},
      {"/tmp/Contents/MacOS/x", false},
      {"/X.APP/Contents/MacOS/x", false},
      {"/X.app/contents/MacOS/x", false},
      {"/X.app/Contents/macos/x", false},
      {"/.app/Contents/MacOS/x", false},  // only a leading dot: no extension
      {"/X.app./Contents/MacOS/x", false},
      {"/Contents/MacOS/x", false},  // the third parent is the root
      {"/MacOS/x", false},
      {"/x", false},
      {"", false},
      {"/X.app/Contents/MacOS/x/", true},
  };
  // Each case streams its path, so a failure names the input that broke.
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_app_bundle_path(path), expected) << path;
}

// Hard copies of a tiny program that prints its own answer.
TEST(ShellAppBundle, RealLayouts) {
  testing::TempHome home;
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
    // The copy runs with no arguments, so its printed "1" or "0" reflects only where it sits; a
    // nonzero exit fails the case before its output is compared.
    testing::ChildProcess child(path.string(), {});
    auto status = child.wait_for_exit(std::chrono::seconds(20));
    ASSERT_EQ(status, 0) << relative;
    EXPECT_EQ(child.stdout_text(), expected ? "1\n" : "0\n") << relative;
  }
}

}  // namespace
}  // namespace corvale
