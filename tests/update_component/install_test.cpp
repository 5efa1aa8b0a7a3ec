/*
 * Checks that installing an update replaces an app bundle from a tar.gz package either completely
 * or not at all. Each InstallTest starts with an old 0.5.1 bundle and a packed 0.6.0 build, plus a
 * privileged runner that records its request and reports a cancel. It snapshots the old bundle so
 * that failures can prove it unchanged. Tests feed broken or hand-made archives, seal the parent
 * folder to force the privileged path, or inject a failing placement step. They then inspect the
 * bundle, a directory outside it and the temporary folder. The last tests cover how the privileged
 * move is run and quoted for the shell and AppleScript.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "components/updater/install_steps.h"
#include "components/updater/update_component.h"
#include "update_test_support.h"

namespace update_test {
namespace {

using webshell::updater::AvailableUpdate;
using webshell::updater::install_update;
using webshell::updater::make_privileged_move;
using webshell::updater::PrivilegedMove;

// "<missing>" makes an unreadable file compare unequal to any expected content, including an empty
// one.
std::string read_text(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// Names in `dir` (not recursive).
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory leaves the list empty instead of throwing, and sorting makes comparisons
  // independent of directory order.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file and its content below `dir`, for before/after comparisons.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // Iteration stops at the first error. Symlinks are recorded by their target and are not
  // followed, so a link pointing elsewhere shows up in the comparison.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    auto rel = fs::relative(it->path(), dir).string();
    files[rel] = it->is_symlink()        ? "-> " + fs::read_symlink(it->path()).string()
                 : it->is_regular_file() ? read_text(it->path())
                                         : "<dir>";
  }
  return files;
}

using Members = std::vector<std::array<std::string, 3>>;

// tar.gz files made by hand with Python's tarfile (one run for all), for entries that tar(1)
// will not write. Each member: {name, kind ("file", "dir", "symlink", "hardlink"),
// content-or-target}.
Result<std::vector<std::vector<std::uint8_t>>> crafted_tar_gz(
    const fs::path& work, const std::vector<Members>& archives) {
  // One JSON file describes every archive, so a single Python run writes them all. Archive i goes
  // to crafted-i.tar.gz, and its bytes come back at index i.
  webshell::Json spec = webshell::Json::array();
  for (std::size_t i = 0; i < archives.size(); ++i) {
    webshell::Json members = webshell::Json::array();
    for (const auto& m : archives[i]) members.push_back({m[0], m[1], m[2]});
    spec.push_back({{"out", (work / ("crafted-" + std::to_string(i) + ".tar.gz")).string()},
                    {"members", members}});
  }
  const fs::path spec_file = work / "crafted.json";
  auto written = write_file(spec_file, spec.dump());
  if (!written) return std::unexpected(written.error());
  // The script fills in TarInfo names, types and link names directly, so absolute names, ".."
  // components and links go into the archive verbatim.
  const std::string script = R"(
import io, json, sys, tarfile
for archive in json.load(open(sys.argv[1])):
    with tarfile.open(archive["out"], "w:gz") as tar:
        for name, kind, data in archive["members"]:
            info = tarfile.TarInfo(name)
            info.mode = 0o755 if kind == "dir" else 0o644
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif kind in ("symlink", "hardlink"):
                info.type = tarfile.SYMTYPE if kind == "symlink" else tarfile.LNKTYPE
                info.linkname = data
                tar.addfile(info)
            else:
                raw = data.encode()
                info.size = len(raw)
                tar.addfile(info, io.BytesIO(raw))
)";
  std::string output;
  auto status = run({python3(), "-c", script, spec_file.string()}, &output);
  // The script's captured output goes into the failure message.
  if (!status || *status != 0) return webshell::fail("python tarfile failed: " + output);
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& archive : spec) {
    auto bytes = read_file(archive["out"].get<std::string>());
    if (!bytes) return std::unexpected(bytes.error());
    out.push_back(std::move(*bytes));
  }
  return out;
}

// Makes `dir` refuse renames of its entries: read-only for a normal user; immutable for root,
// who may write anywhere else. False when neither works here.
bool seal(const fs::path& dir) {
  // Root ignores mode bits, so for root only the immutable attribute blocks renames. Without
  // chattr support the caller skips the test.
  if (geteuid() != 0) {
    fs::permissions(dir, fs::perms(0555));
    return true;
  }
  auto status = run({"chattr", "+i", dir.string()});
  return status && *status == 0;
}

void unseal(const fs::path& dir) {
  // The immutable flag must come off before root can change the mode back.
  if (geteuid() == 0) (void)run({"chattr", "-i", dir.string()});
  fs::permissions(dir, fs::perms(0755));
}

class InstallTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    // The new bundle is built and packed under build/, so the package's top directory is also
    // named Corvale.app.
    auto old_bundle = make_app_bundle(root() / "apps", "Corvale.app", "0.5.1");
    ASSERT_TRUE(old_bundle);
    bundle_ = *old_bundle;
    auto new_bundle = make_app_bundle(root() / "build", "Corvale.app", "0.6.0");
    ASSERT_TRUE(new_bundle);
    auto packed = pack_tar_gz(root() / "build", "Corvale.app");
    ASSERT_TRUE(packed) << packed.error().text;
    package_ = *packed;
    update_.version = "0.6.0";
    update_.install_location = bundle_;
    // Every privileged request is recorded and then fails with "cancelled", as a user declining
    // would.
    update_.privileged_runner = [this](const PrivilegedMove& move) -> Result<void> {
      privileged_.push_back(move);
      return webshell::fail("cancelled");
    };
    // Taken at the end of setup, so comparisons see the bundle as it stood before install_update
    // ran.
    before_ = snapshot(bundle_);
  }

  void expect_old_bundle_untouched() {
    EXPECT_EQ(snapshot(bundle_), before_);
    EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.5.1\n");
  }

  // Temporary directories left behind by the install.
  std::vector<std::string> leftovers() { return entries(tmp()); }

  fs::path bundle_;
  std::vector<std::uint8_t> package_;
  AvailableUpdate update_;
  std::vector<PrivilegedMove> privileged_;
  std::map<std::string, std::string> before_;
};

TEST_F(InstallTest, ReplacesTheBundleAndRemovesBothTemporaryDirectories) {
  // A file only the old bundle has must disappear, which shows the bundle was replaced rather than
  // merged into.
  fs::create_directories(bundle_ / "Contents/Resources");
  ASSERT_TRUE(write_file(bundle_ / "Contents/Resources/only-in-old", "x"));
  // Appending an empty component gives the same path with a trailing separator.
  update_.install_location = bundle_ / "";  // a trailing "/" names the same bundle
  auto result = install_update(update_, package_);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");
  EXPECT_NE(read_text(bundle_ / "Contents/Info.plist").find("0.6.0"), std::string::npos);
  EXPECT_FALSE(fs::exists(bundle_ / "Contents/Resources/only-in-old"));
  EXPECT_EQ(access((bundle_ / "Contents/MacOS/x").c_str(), X_OK), 0);
  // The parent holds nothing but the bundle afterwards, so no backup or staging copy remains
  // beside it.
  EXPECT_EQ(entries(bundle_.parent_path()), std::vector<std::string>{"Corvale.app"});
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(privileged_.empty());
  struct stat st {};
  ASSERT_EQ(stat(bundle_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // the archive's top directory, not mkdtemp's 0700
}

TEST_F(InstallTest, BrokenPackagesLeaveTheBundleUntouched) {
  // Four inputs must fail: half of a gzip stream, bytes that are not gzip, no bytes, and a valid
  // archive whose only entry is the top directory.
  std::vector<std::uint8_t> truncated(package_.begin(), package_.begin() + package_.size() / 2);
  std::vector<std::uint8_t> not_gzip = {'h', 'e', 'l', 'l', 'o'};
  auto empty = crafted_tar_gz(root(), {{{"Corvale.app/", "dir", ""}}});
  ASSERT_TRUE(empty) << empty.error().text;
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{{"truncated", truncated},
                                                                      {"not gzip", not_gzip},
                                                                      {"empty", {}},
                                                                      {"no files", empty->at(0)}}) {
    auto result = install_update(update_, bytes);
    // ASSERT stops at the first case that succeeds, since later cases would then start from a
    // replaced bundle.
    ASSERT_FALSE(result) << name;
    expect_old_bundle_untouched();
    EXPECT_TRUE(leftovers().empty()) << name;
  }
}

TEST_F(InstallTest, EntriesThatWouldLeaveTheBundleAreRefused) {
  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  const std::string target = (outside / "evil").string();
  ASSERT_TRUE(write_file(outside / "victim", "original"));
  // Each archive reaches outside the bundle another way: an absolute name, ".." components,
  // writing through a symlink, or a hard link to a file outside. Several begin with a harmless
  // entry, so a refusal must also undo what was already unpacked.
  const std::vector<std::pair<std::string, Members>> archives = {
      {"absolute", {{"Corvale.app/Contents/a", "file", "ok"}, {target, "file", "pwned"}}},
      {"dot dot",
       {{"Corvale.app/Contents/a", "file", "ok"},
        {"Corvale.app/../../../../../../../../" + target, "file", "pwned"}}},
      {"dot dot inside", {{"Corvale.app/Contents/../../../outside/evil", "file", "pwned"}}},
      {"through a symlink",
       {{"Corvale.app/Contents/a", "file", "ok"},
        {"Corvale.app/link", "symlink", outside.string()},
        {"Corvale.app/link/evil", "file", "pwned"}}},
      {"through a relative symlink",
       {{"Corvale.app/link", "symlink", "../../../../outside"},
        {"Corvale.app/link/evil", "file", "pwned"}}},
      {"hard link out", {{"Corvale.app/h", "hardlink", (outside / "victim").string()}}},
      {"hard link via symlink",
       {{"Corvale.app/s", "symlink", (outside / "victim").string()},
        {"Corvale.app/h", "hardlink", "Corvale.app/s"}}},
      {"hard link through symlinked dir",
       {{"Corvale.app/d", "symlink", outside.string()},
        {"Corvale.app/h", "hardlink", "Corvale.app/d/victim"}}},
  };
  std::vector<Members> all;
  for (const auto& archive : archives) all.push_back(archive.second);
  // All archives are built in one Python run, indexed in the same order as archives.
  auto crafted = crafted_tar_gz(root(), all);
  ASSERT_TRUE(crafted) << crafted.error().text;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string& name = archives[i].first;
    SCOPED_TRACE(name);
    auto result = install_update(update_, crafted->at(i));
    ASSERT_FALSE(result);
    // outside must still hold only victim with its original text, so no file was created there and
    // no write went through a link.
    EXPECT_EQ(entries(outside), (std::vector<std::string>{"victim"}));
    EXPECT_EQ(read_text(outside / "victim"), "original");
    expect_old_bundle_untouched();
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(InstallTest, HarmlessLinksAndTopLevelNamesUnpack) {
  // Every link here stays inside the bundle: a relative symlink to a sibling, and a hard link to a
  // file of the same archive.
  auto crafted = crafted_tar_gz(
      root(), {{{"Other.app/", "dir", ""},
                {"Other.app/Contents/Info.plist", "file", "plist"},
                {"Other.app/Contents/MacOS/x", "file", "exe"},
                {"Other.app/Contents/MacOS/alias", "symlink", "x"},
                {"Other.app/Contents/MacOS/same", "hardlink", "Other.app/Contents/MacOS/x"}}});
  ASSERT_TRUE(crafted) << crafted.error().text;
  auto result = install_update(update_, crafted->at(0));
  ASSERT_TRUE(result) << result.error().text;
  // The first component is dropped, whatever its name.
  EXPECT_EQ(read_text(bundle_ / "Contents/Info.plist"), "plist");
  // Reading through the symlink and the hard link yields the target's content, so both were
  // created and point inside the new bundle.
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/alias"), "exe");
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/same"), "exe");
}

TEST_F(InstallTest, ReadOnlyFolderAsksForPrivilegesAndReportsCancel) {
  // Sealing the parent makes the ordinary move fail, which sends install_update to the privileged
  // runner.
  if (!seal(bundle_.parent_path())) GTEST_SKIP() << "cannot make a folder read-only here";
  auto result = install_update(update_, package_);
  // Unsealed before any ASSERT, because an early return would leave the folder locked for cleanup.
  unseal(bundle_.parent_path());
  ASSERT_FALSE(result);
  // The runner's "cancelled" reaches the caller as this fixed message.
  EXPECT_EQ(result.error().text, "Failed to move the new app into place");
  ASSERT_EQ(privileged_.size(), 1u);
  // The command removes the old bundle and then moves the new one in, with each path in single
  // quotes.
  EXPECT_TRUE(
      privileged_[0].shell_command.starts_with("rm -rf '" + bundle_.string() + "' && mv -f '"));
  expect_old_bundle_untouched();
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallTest, PrivilegedMoveThatSucceedsCompletesTheInstall) {
  // A runner that does what the system would after the user agreed: run the shell command.
  update_.privileged_runner = [this](const PrivilegedMove& move) -> Result<void> {
    privileged_.push_back(move);
    unseal(bundle_.parent_path());
    auto status = run({"sh", "-c", move.shell_command});
    if (!status || *status != 0) return webshell::fail("failed");
    return {};
  };
  // Sealed only after the runner is replaced, so the skip path leaves nothing to undo.
  if (!seal(bundle_.parent_path())) GTEST_SKIP() << "cannot make a folder read-only here";
  auto result = install_update(update_, package_);
  unseal(bundle_.parent_path());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(privileged_.size(), 1u);
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");
  EXPECT_EQ(entries(bundle_.parent_path()), std::vector<std::string>{"Corvale.app"});
  EXPECT_TRUE(leftovers().empty());
}

// The placement step is passed in. This one checks that the new bundle is staged and the old one
// moved aside, then leaves a partial copy at the target and fails.
TEST_F(InstallTest, FailureAfterTheMoveRestoresTheOldBundle) {
  // The placement fails after leaving part of the new bundle at B's place.
  auto result = webshell::updater::install_package(
      update_, package_, [](const fs::path& from, const fs::path& to) -> Result<void> {
        EXPECT_TRUE(fs::exists(from / "Contents/MacOS/x"));
        EXPECT_FALSE(fs::exists(to));  // the old bundle is in the backup now
        fs::create_directories(to / "Contents");
        (void)write_file(to / "Contents/partial", "half");
        return webshell::fail("disk full");
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "disk full");
  // The partial copy must give way to the backup, restoring the old content exactly, and both
  // temporary directories must be gone.
  expect_old_bundle_untouched();
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallTest, SystemRunnerPrefersOsascriptElsePkexec) {
  // Stand-ins record their arguments; the pkexec one runs the command without privileges.
  const fs::path bin = root() / "bin";
  const fs::path args = root() / "args";
  // Each argument goes on its own line in args, so the test compares the exact argument list.
  const std::string record = "printf '%s\\n' \"$@\" > '" + args.string() + "'\n";
  ASSERT_TRUE(write_file(bin / "pkexec", "#!/bin/sh\n" + record + "exec \"$@\"\n", true));
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // bin comes first in PATH, so these scripts are found before any installed pkexec or osascript.
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

  // The new bundle's name holds a space and a single quote, so the move only succeeds if the
  // command quotes it correctly.
  ASSERT_TRUE(make_app_bundle(root(), "new it's.app", "0.6.0"));
  PrivilegedMove move = make_privileged_move(bundle_, root() / "new it's.app");
  auto ran = webshell::updater::run_privileged_move(move);
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().text);
  // pkexec must receive /bin/sh, -c and the shell command as three separate arguments.
  EXPECT_EQ(read_text(args), "/bin/sh\n-c\n" + move.shell_command + "\n");
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");

  // Where osascript exists it gets the AppleScript; its failure (a cancel) is an error.
  ASSERT_TRUE(write_file(bin / "osascript", "#!/bin/sh\n" + record + "exit 1\n", true));
  auto cancelled = webshell::updater::run_privileged_move(move);
  EXPECT_FALSE(cancelled);
  // osascript gets -e and the AppleScript, and its exit status of 1 makes the call fail.
  EXPECT_EQ(read_text(args), "-e\n" + move.apple_script + "\n");

  // Neither program: an error, not a crash.
  fs::remove(bin / "osascript");
  fs::remove(bin / "pkexec");
  // PATH now names only the emptied bin, so neither program can be found.
  setenv("PATH", bin.c_str(), 1);
  EXPECT_FALSE(webshell::updater::run_privileged_move(move));
  setenv("PATH", saved_path.c_str(), 1);
}

TEST(PrivilegedMove, EveryPathIsOneLiteralWordForShellAndScript) {
  // A plain case shows the exact form: the shell command, with single-quoted paths, inside an
  // AppleScript string.
  EXPECT_EQ(make_privileged_move("/Applications/Corvale.app", "/tmp/x-1").apple_script,
            "do shell script \"rm -rf '/Applications/Corvale.app' && mv -f '/tmp/x-1' "
            "'/Applications/Corvale.app'\" with administrator privileges");
  // The names hold spaces, quotes, backslashes, $, backticks, semicolons, and a quote that would
  // end a single-quoted word. Each must still reach the shell as one literal path.
  const std::vector<std::string> names = {"Cor vale.app", "it's.app", "say \"hi\".app",
                                          "back\\slash $HOME `id` ; rm -rf ~.app",
                                          "'; touch pwned; '.app"};
  TempDir dir;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path bundle = dir.path() / name;
    const fs::path extracted = dir.path() / ("new " + name);
    ASSERT_TRUE(write_file(bundle / "old", "old"));
    ASSERT_TRUE(write_file(extracted / "new", "new"));
    PrivilegedMove move = make_privileged_move(bundle, extracted);
    // The AppleScript string literal holds exactly the shell command.
    const std::string prefix = "do shell script \"";
    const std::string suffix = "\" with administrator privileges";
    ASSERT_TRUE(move.apple_script.starts_with(prefix));
    ASSERT_TRUE(move.apple_script.ends_with(suffix));
    std::string literal = move.apple_script.substr(
        prefix.size(), move.apple_script.size() - prefix.size() - suffix.size());
    std::string unescaped;
    // Undoes AppleScript escaping: a backslash keeps the next character as it is, and a bare
    // double quote would have ended the string early.
    for (std::size_t i = 0; i < literal.size(); ++i) {
      if (literal[i] == '"') ADD_FAILURE() << "unescaped quote in " << literal;
      if (literal[i] == '\\') ++i;
      if (i < literal.size()) unescaped += literal[i];
    }
    // The unescaped literal must equal the shell command, so the AppleScript route runs exactly
    // what the shell route runs.
    EXPECT_EQ(unescaped, move.shell_command);
    // The shell removes B and moves the new bundle there, and nothing else.
    std::string output;
    auto status = run({"sh", "-c", move.shell_command}, &output);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << output;
    EXPECT_EQ(read_text(bundle / "new"), "new");
    EXPECT_FALSE(fs::exists(bundle / "old"));
    EXPECT_FALSE(fs::exists(extracted));
    // Only the bundle remains in dir, so the extracted copy was moved and nothing was left beside
    // it.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
    // Removed so that the next name starts from an empty directory.
    fs::remove_all(bundle);
  }
}

}  // namespace
}  // namespace update_test
