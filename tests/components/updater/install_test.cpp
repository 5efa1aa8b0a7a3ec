/*
 * Tests installing a downloaded tar.gz over an app bundle kept in a per-test folder. SetUp builds
 * an old 0.5.1 bundle and a packed 0.6.0 one. Archives that tar will not write are built in one
 * Python tarfile run. Packages go either to install_update or to DownloadedPackage plus
 * install_package, where hooks can watch or replace the steps. Most tests compare before/after
 * snapshots. They check that a refused package leaves the old bundle unchanged with no staging
 * folders left, that modes are normalised, that an unwritable folder falls back to a privileged
 * move, that a kill at any step leaves a whole bundle, which leftovers get removed, and how the
 * privileged command is quoted.
 */
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

using webshell::components::AvailableUpdate;
using webshell::components::install_update;
using webshell::components::make_privileged_move;
using webshell::components::PrivilegedMove;

// A missing file reads as "<missing>", so an expectation fails with readable output instead of
// stopping the test.
std::string read_text(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// Names in `dir` (not recursive).
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // Errors go to ec, so a missing folder gives an empty list. The list is sorted so that
  // comparisons do not depend on the order in which the directory is read.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file and its content below `dir`, for before/after comparisons.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // Iteration stops at the first error. Directory symlinks are not followed by default: a symlink
  // is recorded by its target, a regular file by its content and a folder by a marker. Modes and
  // owners are not compared.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    auto rel = fs::relative(it->path(), dir).string();
    files[rel] = it->is_symlink()        ? "-> " + fs::read_symlink(it->path()).string()
                 : it->is_regular_file() ? read_text(it->path())
                                         : "<dir>";
  }
  return files;
}

// One tar member as the Python script reads it.
struct Member {
  std::string name;
  std::string kind;  // "file", "dir", "symlink", "hardlink", "fifo", "chr", "blk"
  std::string data;  // content, or the link's target
  int mode = -1;     // -1: 0755 for folders, 0644 otherwise
  int uid = 0;
};
using Members = std::vector<Member>;

// tar.gz files made by hand with Python's tarfile (one run for all), for entries that tar(1)
// will not write.
Result<std::vector<std::vector<std::uint8_t>>> crafted_tar_gz(
    const fs::path& work, const std::vector<Members>& archives) {
  // The spec is an array of {out, members}, where each member is a five-element array in the order
  // the script unpacks it.
  webshell::Json spec = webshell::Json::array();
  for (std::size_t i = 0; i < archives.size(); ++i) {
    webshell::Json members = webshell::Json::array();
    for (const auto& m : archives[i]) members.push_back({m.name, m.kind, m.data, m.mode, m.uid});
    spec.push_back({{"out", (work / ("crafted-" + std::to_string(i) + ".tar.gz")).string()},
                    {"members", members}});
  }
  const fs::path spec_file = work / "crafted.json";
  auto written = write_file(spec_file, spec.dump());
  if (!written) return std::unexpected(written.error());
  // Unlisted kinds are plain files, written with their data as bytes. Links get data as their link
  // name, and device entries get fixed device numbers. A mode of -1 becomes 0755 for folders and
  // 0644 otherwise.
  const std::string script = R"(
import io, json, sys, tarfile
kinds = {"dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE,
         "fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE, "blk": tarfile.BLKTYPE}
for archive in json.load(open(sys.argv[1])):
    with tarfile.open(archive["out"], "w:gz") as tar:
        for name, kind, data, mode, uid in archive["members"]:
            info = tarfile.TarInfo(name)
            info.mode = mode if mode >= 0 else (0o755 if kind == "dir" else 0o644)
            info.uid = info.gid = uid
            if kind == "file":
                raw = data.encode()
                info.size = len(raw)
                tar.addfile(info, io.BytesIO(raw))
                continue
            info.type = kinds[kind]
            if kind in ("symlink", "hardlink"):
                info.linkname = data
            if kind in ("chr", "blk"):
                info.devmajor, info.devminor = 1, 3
            tar.addfile(info)
)";
  std::string output;
  // A non-zero exit returns the script's output as the error text.
  auto status = run({python3(), "-c", script, spec_file.string()}, &output);
  if (!status || *status != 0) return webshell::fail("python tarfile failed: " + output);
  std::vector<std::vector<std::uint8_t>> out;
  // The archives are read back in spec order, so element i belongs to archives[i].
  for (const auto& archive : spec) {
    auto bytes = read_file(archive["out"].get<std::string>());
    if (!bytes) return std::unexpected(bytes.error());
    out.push_back(std::move(*bytes));
  }
  return out;
}

// The members of a well-formed bundle of `version` under the top folder `top`.
Members bundle_members(const std::string& top, const std::string& version) {
  // The Info.plist names "x" as the executable and gives the version. The executable is mode 0755,
  // so this set of members passes every bundle check.
  return {{top + "/", "dir", ""},
          {top + "/Contents/", "dir", ""},
          {top + "/Contents/Info.plist", "file", info_plist("x", version)},
          {top + "/Contents/MacOS/", "dir", ""},
          {top + "/Contents/MacOS/x", "file", "#!/bin/sh\necho " + version + "\n", 0755}};
}

Members with(Members members, const Members& more) {
  members.insert(members.end(), more.begin(), more.end());
  return members;
}

// lstat reports a symlink itself. The result is 0 when the path cannot be examined.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Makes `dir` refuse renames of its entries: read-only for a normal user; immutable for root,
// who may write anywhere else. False when neither works here.
bool seal(const fs::path& dir) {
  // Root ignores permission bits, so only the immutable attribute stops root's renames. chattr
  // fails where the file system or the process does not allow it, and seal then returns false.
  if (geteuid() != 0) {
    fs::permissions(dir, fs::perms(0555));
    return true;
  }
  auto status = run({"chattr", "+i", dir.string()});
  return status && *status == 0;
}

void unseal(const fs::path& dir) {
  // The attribute is lifted before the mode is restored, because chmod on an immutable folder
  // fails even for root.
  if (geteuid() == 0) (void)run({"chattr", "-i", dir.string()});
  fs::permissions(dir, fs::perms(0755));
}

// Each test gets an old bundle under apps/ and a package of the 0.6.0 bundle built under build/.
class InstallTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    auto old_bundle = make_app_bundle(root() / "apps", "Corvale.app", "0.5.1");
    ASSERT_TRUE(old_bundle);
    bundle_ = *old_bundle;
    auto new_bundle = make_app_bundle(root() / "build", "Corvale.app", "0.6.0");
    ASSERT_TRUE(new_bundle);
    auto packed = pack_tar_gz(root() / "build", "Corvale.app");
    ASSERT_TRUE(packed) << packed.error().text;
    package_ = *packed;
    update_.version = "0.6.0";
    update_.running = webshell::semver::parse("0.5.1").value();
    update_.install_location = bundle_;
    // The default runner records the request and reports a cancel. A test can therefore see
    // whether privileges were asked for, and no install that needs them can succeed.
    update_.privileged_runner = [this](const PrivilegedMove& move) -> Result<void> {
      privileged_.push_back(move);
      return webshell::fail("cancelled");
    };
    // Snapshot of the old bundle, used by expect_old_bundle_untouched.
    before_ = snapshot(bundle_);
  }

  void expect_old_bundle_untouched() {
    EXPECT_EQ(snapshot(bundle_), before_);
    EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.5.1\n");
  }

  // Staging folders left behind by the install: beside the bundle or in the temporary directory.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names = entries(tmp());
    for (const std::string& name : entries(bundle_.parent_path())) {
      if (name != "Corvale.app") names.push_back(name);
    }
    return names;
  }

  fs::path bundle_;
  std::vector<std::uint8_t> package_;
  AvailableUpdate update_;
  std::vector<PrivilegedMove> privileged_;
  std::map<std::string, std::string> before_;
};

// A file found only in the old bundle must disappear, which shows that the bundle is replaced
// whole rather than merged.
TEST_F(InstallTest, ReplacesTheBundleAndRemovesItsStagingFolder) {
  fs::create_directories(bundle_ / "Contents/Resources");
  ASSERT_TRUE(write_file(bundle_ / "Contents/Resources/only-in-old", "x"));
  update_.install_location = bundle_ / "";  // a trailing "/" names the same bundle
  std::vector<std::string> steps;
  // create puts the download folder beside the bundle, under a hidden name derived from the
  // bundle's name.
  auto package = webshell::components::DownloadedPackage::create(update_.install_location);
  ASSERT_TRUE(package) << package.error().text;
  // Downloaded beside the bundle, so that the swap is one rename.
  EXPECT_EQ(package->folder().parent_path(), bundle_.parent_path());
  EXPECT_TRUE(package->folder().filename().string().starts_with(".Corvale.app.update-"));
  ASSERT_TRUE(package->append(package_));
  webshell::components::InstallHooks hooks;
  hooks.at_step = [&](std::string_view step) { steps.emplace_back(step); };
  auto result = webshell::components::install_package(update_, *package, hooks);
  ASSERT_TRUE(result) << result.error().text;
  // The steps reported through at_step, in order. The kill test stops at each of these.
  EXPECT_EQ(steps, (std::vector<std::string>{"unpacking", "checking", "exchanging",
                                             "removing the old bundle", "touching", "finished"}));
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");
  EXPECT_NE(read_text(bundle_ / "Contents/Info.plist").find("0.6.0"), std::string::npos);
  EXPECT_FALSE(fs::exists(bundle_ / "Contents/Resources/only-in-old"));
  EXPECT_EQ(access((bundle_ / "Contents/MacOS/x").c_str(), X_OK), 0);
  EXPECT_TRUE(privileged_.empty());
  // mkdtemp creates folders with mode 0700, so a mode of 0755 shows that the installed top folder
  // took the archive's mode.
  EXPECT_EQ(mode_of(bundle_) & 07777, 0755u);  // the archive's top folder, not mkdtemp's 0700
  // Only the package itself is left until its owner lets it go.
  EXPECT_EQ(entries(package->folder()), std::vector<std::string>{"package"});
  { auto released = std::move(*package); }
  EXPECT_EQ(entries(bundle_.parent_path()), std::vector<std::string>{"Corvale.app"});
}

TEST_F(InstallTest, BrokenPackagesLeaveTheBundleUntouched) {
  // The first half of a valid package, bytes that are not gzip, no bytes at all, and an archive
  // holding only an empty top folder.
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
    ASSERT_FALSE(result) << name;
    expect_old_bundle_untouched();
    EXPECT_TRUE(leftovers().empty()) << name;
  }
}

// After each archive is refused, the outside folder must still hold only victim with its original
// content, the old bundle must be unchanged and nothing may be left behind.
TEST_F(InstallTest, EntriesThatWouldLeaveTheBundleAreRefused) {
  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  const std::string target = (outside / "evil").string();
  ASSERT_TRUE(write_file(outside / "victim", "original"));
  const Members good = bundle_members("Corvale.app", "0.6.0");
  // Rows cover absolute and ..-climbing names, writing through a symlink, hard links to outside
  // files, and symlinks that only point out of the bundle. In the last row, "dot/../../outside"
  // looks like "../outside" lexically and so stays inside. But dot is ".", so from Contents it
  // resolves to the bundle's parent and then to outside.
  const std::vector<std::pair<std::string, Members>> archives = {
      {"absolute", with(good, {{target, "file", "pwned"}})},
      {"dot dot", with(good, {{"Corvale.app/../../../../../../../../" + target, "file", "pwned"}})},
      {"dot dot inside", {{"Corvale.app/Contents/../../../outside/evil", "file", "pwned"}}},
      {"through a symlink", with(good, {{"Corvale.app/link", "symlink", outside.string()},
                                        {"Corvale.app/link/evil", "file", "pwned"}})},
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
      // Links that are never written through but would point out of the bundle once installed.
      {"absolute symlink", with(good, {{"Corvale.app/Contents/l", "symlink", "/etc/passwd"}})},
      {"symlink above the bundle",
       with(good, {{"Corvale.app/Contents/MacOS/l", "symlink", "../../../outside/victim"}})},
      {"symlink back up after descending",
       with(good, {{"Corvale.app/Contents/dot", "symlink", "."},
                   {"Corvale.app/Contents/l", "symlink", "dot/../../outside"}})},
  };
  std::vector<Members> all;
  for (const auto& archive : archives) all.push_back(archive.second);
  // All archives are built in one Python run, and crafted->at(i) matches archives[i].
  auto crafted = crafted_tar_gz(root(), all);
  ASSERT_TRUE(crafted) << crafted.error().text;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string& name = archives[i].first;
    SCOPED_TRACE(name);
    auto result = install_update(update_, crafted->at(i));
    ASSERT_FALSE(result);
    EXPECT_EQ(entries(outside), (std::vector<std::string>{"victim"}));
    EXPECT_EQ(read_text(outside / "victim"), "original");
    expect_old_bundle_untouched();
    EXPECT_TRUE(leftovers().empty());
  }
}

// A valid archive that is not exactly one bundle of the offered version is refused with the given
// error prefix.
TEST_F(InstallTest, PackagesThatAreNotOneWholeBundleOfTheOfferedVersionAreRefused) {
  struct Case {
    std::string name;
    Members members;
    std::string error;  // the start of the error's text
  };
  const Members good = bundle_members("Corvale.app", "0.6.0");
  Members no_executable = good;
  no_executable.pop_back();
  Members not_executable = good;
  not_executable.back().mode = 0644;
  Members executable_is_folder = good;
  executable_is_folder.back() = {"Corvale.app/Contents/MacOS/x/", "dir", ""};
  Members names_a_path = good;
  // good[2] is the Info.plist. Here its executable name is a relative path instead of a plain
  // name.
  names_a_path[2].data = info_plist("../MacOS/x", "0.6.0");
  // In the good members, 0 is the top folder, 1 is Contents, 2 is the Info.plist, 3 is MacOS and 4
  // is the executable. Rows without an Info.plist pick the other four. The version must equal the
  // offered string exactly, so "0.6.0+1" is refused although it parses.
  const std::vector<Case> cases = {
      {"device node", with(good, {{"Corvale.app/Contents/null", "chr", ""}}),
       "archive entry `Corvale.app/Contents/null` is not a file, folder or symbolic link"},
      {"block device", with(good, {{"Corvale.app/Contents/disk", "blk", ""}}),
       "archive entry `Corvale.app/Contents/disk` is not a file, folder or symbolic link"},
      {"fifo", with(good, {{"Corvale.app/Contents/pipe", "fifo", ""}}),
       "archive entry `Corvale.app/Contents/pipe` is not a file, folder or symbolic link"},
      {"two top-level folders", with(good, {{"Other.app/Contents/MacOS/x", "file", "x", 0755}}),
       "the update package holds more than one top-level entry: `Corvale.app` and `Other.app`"},
      {"a file beside the bundle", with(good, {{"README", "file", "hi"}}),
       "the update package holds more than one top-level entry"},
      {"top level is a file",
       {{"Corvale.app", "file", "x"}},
       "the top-level entry `Corvale.app` of the update package is not a folder"},
      {"no executable", no_executable,
       "the update package's executable Contents/MacOS/x is missing or not executable"},
      {"executable without x bit", not_executable,
       "the update package's executable Contents/MacOS/x is missing or not executable"},
      {"executable is a folder", executable_is_folder,
       "the update package's executable Contents/MacOS/x is missing or not executable"},
      {"executable named by a path", names_a_path,
       "the update package names no executable (CFBundleExecutable)"},
      {"no Info.plist",
       {good[0], good[1], good[3], good[4]},
       "the update package has no readable Contents/Info.plist"},
      {"Info.plist not a plist",
       with({good[0], good[1], good[3], good[4]},
            {{"Corvale.app/Contents/Info.plist", "file", "not a plist"}}),
       "the update package's Contents/Info.plist is not a property list"},
      {"older version offered as newer", bundle_members("Corvale.app", "0.5.0"),
       "the update package holds version 0.5.0, not the offered 0.6.0"},
      {"version with build metadata", bundle_members("Corvale.app", "0.6.0+1"),
       "the update package holds version 0.6.0+1, not the offered 0.6.0"},
      {"version not semantic", bundle_members("Corvale.app", "6"),
       "the update package holds version 6, not the offered 0.6.0"},
  };
  std::vector<Members> all;
  for (const auto& c : cases) all.push_back(c.members);
  auto crafted = crafted_tar_gz(root(), all);
  ASSERT_TRUE(crafted) << crafted.error().text;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto result = install_update(update_, crafted->at(i));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.starts_with(cases[i].error)) << result.error().text;
    expect_old_bundle_untouched();
    EXPECT_TRUE(leftovers().empty());
    // None of these packages reaches the move, so the runner is never called.
    EXPECT_TRUE(privileged_.empty());
  }

  // The offered version must be newer than the running one, whatever the feed said.
  update_.running = webshell::semver::parse("0.6.0").value();
  auto same = install_update(update_, package_);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().text,
            "the update package holds version 0.6.0, which is not newer than the running 0.6.0");
  expect_old_bundle_untouched();
}

// Modes come in with extra bits and owner 4321. After the install, group and other write are
// dropped (0777 becomes 0755, 0666 becomes 0644), as are the sticky, set-user-ID and set-group-ID
// bits. Folders get owner rwx (02575 becomes 0755), and 0400 stays. Every entry belongs to the
// effective user and group.
TEST_F(InstallTest, ModesAreCleanedAndOwnersNotRestored) {
  auto crafted = crafted_tar_gz(
      root(),
      {with({{"Corvale.app/", "dir", "", 0777, 4321}},
            {{"Corvale.app/Contents/", "dir", "", 0777, 4321},
             {"Corvale.app/Contents/Info.plist", "file", info_plist("x", "0.6.0"), 0666, 4321},
             {"Corvale.app/Contents/MacOS/", "dir", "", 01777, 4321},
             {"Corvale.app/Contents/MacOS/x", "file", "#!/bin/sh\necho 0.6.0\n", 04777, 0},
             {"Corvale.app/Contents/MacOS/helper", "file", "#!/bin/sh\n", 02755, 0},
             {"Corvale.app/Contents/Resources/", "dir", "", 02575, 0},
             {"Corvale.app/Contents/Resources/ro", "file", "ro", 0400, 0},
             {"Corvale.app/Contents/MacOS/alias", "symlink", "x"},
             {"Corvale.app/Contents/MacOS/same", "hardlink", "Corvale.app/Contents/MacOS/x"}})});
  ASSERT_TRUE(crafted) << crafted.error().text;
  auto result = install_update(update_, crafted->at(0));
  ASSERT_TRUE(result) << result.error().text;
  const std::vector<std::pair<std::string, mode_t>> expected = {
      {"", 0755},
      {"Contents", 0755},
      {"Contents/Info.plist", 0644},
      {"Contents/MacOS", 0755},         // no sticky bit
      {"Contents/MacOS/x", 0755},       // no set-user-ID
      {"Contents/MacOS/helper", 0755},  // no set-group-ID
      {"Contents/Resources", 0755},     // the owner may always remove what it holds
      {"Contents/Resources/ro", 0400},
  };
  for (const auto& [path, mode] : expected) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(lstat((bundle_ / path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, getegid());
  }
  // The symlink and the hard link both lead to the executable's content.
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/alias"), "#!/bin/sh\necho 0.6.0\n");
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/same"), "#!/bin/sh\necho 0.6.0\n");
  EXPECT_TRUE(leftovers().empty());
}

// The archive's top folder is named Other.app, but its content is installed at the bundle's own
// path, and no second bundle appears beside it.
TEST_F(InstallTest, TheTopFolderMayHaveAnyName) {
  auto crafted = crafted_tar_gz(root(), {bundle_members("Other.app", "0.6.0")});
  ASSERT_TRUE(crafted) << crafted.error().text;
  auto result = install_update(update_, crafted->at(0));
  ASSERT_TRUE(result) << result.error().text;
  // The first component is dropped, whatever its name.
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");
  EXPECT_EQ(entries(bundle_.parent_path()), std::vector<std::string>{"Corvale.app"});
}

TEST_F(InstallTest, ReadOnlyFolderAsksForPrivilegesAndReportsCancel) {
  // Sealing the folder makes the rename fail, so the install asks the runner, which then reports a
  // cancel.
  if (!seal(bundle_.parent_path())) GTEST_SKIP() << "cannot make a folder read-only here";
  auto result = install_update(update_, package_);
  unseal(bundle_.parent_path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Failed to move the new app into place");
  ASSERT_EQ(privileged_.size(), 1u);
  // The aside folder's name ends in a random suffix, so only its start is checked. The bundle path
  // must appear single-quoted in the command.
  const std::string aside = (bundle_.parent_path() / ".Corvale.app.update-").string();
  EXPECT_TRUE(privileged_[0].shell_command.starts_with("mkdir -m 700 '" + aside))
      << privileged_[0].shell_command;
  EXPECT_NE(privileged_[0].shell_command.find(" '" + bundle_.string() + "'"), std::string::npos);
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
  if (!seal(bundle_.parent_path())) GTEST_SKIP() << "cannot make a folder read-only here";
  auto result = install_update(update_, package_);
  unseal(bundle_.parent_path());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(privileged_.size(), 1u);
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");
  EXPECT_TRUE(leftovers().empty());
}

// A forked child mounts a private tmpfs as TMPDIR, so the staging folder lands on a different
// device from the bundle. With the folder sealed and no runner set, the system runner must find
// the pkexec script in bin. That script records its arguments, lifts the seal and runs the
// command.
TEST_F(InstallTest, UnwritableFolderWithTemporaryDirectoryOnAnotherFileSystemAsksForPrivileges) {
  // The system's runner and a stand-in pkexec that records its arguments, lifts the seal and
  // runs the command as it is.
  const fs::path bin = root() / "bin";
  const fs::path args = root() / "pkexec-args";
  const fs::path apps = bundle_.parent_path();
  const fs::path other_fs = root() / "other-fs";
  fs::create_directories(other_fs);
  ASSERT_TRUE(write_file(bin / "pkexec",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\n" +
                             "chattr -i '" + apps.string() + "' 2>/dev/null || chmod 755 '" +
                             apps.string() + "'\nexec \"$@\"\n",
                         true));
  const fs::path error_file = root() / "error";
  // The child ends with an exit code: 77 and 78 ask the parent to skip, 1 writes the error text to
  // a file, and 0 means the install succeeded.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A private mount of a tmpfs as the temporary directory.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", other_fs.c_str(), "tmpfs", 0, "size=64m") != 0) {
      _exit(77);
    }
    struct stat a {
    }, b{};
    // If both paths are on the same device, the test's premise does not hold, so it is skipped.
    if (stat(other_fs.c_str(), &a) != 0 || stat(apps.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
      _exit(77);
    }
    setenv("TMPDIR", other_fs.c_str(), 1);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    if (!seal(apps)) _exit(78);
    AvailableUpdate update = update_;
    // Clearing the runner makes install_update use the system runner.
    update.privileged_runner = {};
    auto result = install_update(update, package_);
    unseal(apps);
    if (!result) {
      (void)write_file(error_file, result.error().text);
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Unsealed again in case the child died before it could unseal.
  unseal(apps);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a file system here";
  if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "cannot make a folder read-only here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(error_file);
  ASSERT_TRUE(fs::exists(args)) << "pkexec was not reached";
  EXPECT_TRUE(read_text(args).starts_with("/bin/sh\n-c\nmkdir -m 700 '" +
                                          (apps / ".Corvale.app.update-").string()))
      << read_text(args);
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");
  EXPECT_EQ(entries(apps), std::vector<std::string>{"Corvale.app"});
}

// An exchange that always returns EINVAL forces the two-move path. The place hook checks that the
// old bundle has been moved aside, leaves half a bundle at the target and fails. The old bundle
// must then be restored exactly.
TEST_F(InstallTest, WithoutAnExchangeAFailedMoveRestoresTheOldBundle) {
  // A file system that cannot exchange: the old bundle moves aside and the new one in; here
  // the second move fails after leaving part of the new bundle at the bundle's place.
  webshell::components::InstallHooks hooks;
  hooks.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  hooks.place = [](const fs::path& from, const fs::path& to) -> Result<void> {
    EXPECT_TRUE(fs::exists(from / "Contents/MacOS/x"));
    EXPECT_FALSE(fs::exists(to));  // the old bundle is aside now
    fs::create_directories(to / "Contents");
    (void)write_file(to / "Contents/partial", "half");
    return webshell::fail("disk full");
  };
  {
    auto package = webshell::components::DownloadedPackage::create(bundle_);
    ASSERT_TRUE(package && package->append(package_));
    auto result = webshell::components::install_package(update_, *package, hooks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "disk full");
    expect_old_bundle_untouched();
  }
  EXPECT_TRUE(leftovers().empty());

  // And when the second move works, the new bundle is in place.
  hooks.place = {};
  auto package = webshell::components::DownloadedPackage::create(bundle_);
  ASSERT_TRUE(package && package->append(package_));
  auto result = webshell::components::install_package(update_, *package, hooks);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");
}

// The steps at which the kill test stops the install, in their order.
const std::vector<std::string> kSteps = {
    "downloaded", "unpacking", "checking", "exchanging", "removing the old bundle",
    "touching",   "finished"};

// For each step, a forked child kills itself with SIGKILL at that step. Afterwards the bundle must
// exactly match the old or the new snapshot and must run. The new one must be in place only from
// "removing the old bundle" onward. The child's leftovers must remain until
// remove_install_leftovers clears them without touching the bundle.
TEST_F(InstallTest, AKillAtAnyStepLeavesAWholeBundleAndItsLeftoversGoNextTime) {
  // The snapshot uses paths relative to the build bundle, so it compares directly with a snapshot
  // of bundle_.
  const auto new_bundle = snapshot(root() / "build/Corvale.app");
  // The old bundle with more in it, so that it differs from the new one in more than a file.
  auto add_old_bundle = [&]() -> bool {
    if (!make_app_bundle(bundle_.parent_path(), "Corvale.app", "0.5.1")) return false;
    // Fifty 4096-byte files, so that a half-done swap would show in the snapshot.
    for (int i = 0; i < 50; ++i) {
      if (!write_file(bundle_ / "Contents/Resources" / std::to_string(i), std::string(4096, 'o'))) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(add_old_bundle());
  const auto old_bundle = snapshot(bundle_);
  for (const std::string& stop_at : kSteps) {
    SCOPED_TRACE(stop_at);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto kill_at = [&](std::string_view step) {
        if (step == stop_at) raise(SIGKILL);
      };
      auto package = webshell::components::DownloadedPackage::create(bundle_);
      if (!package || !package->append(package_)) _exit(2);
      kill_at("downloaded");
      webshell::components::InstallHooks hooks;
      hooks.at_step = kill_at;
      auto result = webshell::components::install_package(update_, *package, hooks);
      _exit(result ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // If the step is never reached, the child exits normally with 0, 1 or 2 instead.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was not reached";

    // A whole bundle, old or new, that runs.
    auto now = snapshot(bundle_);
    EXPECT_TRUE(now == old_bundle || now == new_bundle);
    std::string output;
    auto ran = run({(bundle_ / "Contents/MacOS/x").string()}, &output);
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, 0);
    EXPECT_TRUE(output == "0.5.1\n" || output == "0.6.0\n") << output;
    const bool installed = output == "0.6.0\n";
    EXPECT_EQ(installed, stop_at == "removing the old bundle" || stop_at == "touching" ||
                             stop_at == "finished");
    // The killed child could not clean up, so some staging folder must remain.
    EXPECT_FALSE(leftovers().empty());

    // The next start (or install) removes what was left.
    webshell::components::remove_install_leftovers(bundle_);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(snapshot(bundle_), now);
    // After an install the old bundle is rebuilt, so that every step starts from the same 0.5.1
    // bundle.
    if (installed) {
      fs::remove_all(bundle_);
      ASSERT_TRUE(add_old_bundle());
    }
  }
}

// remove_install_leftovers must delete this app's hidden update folders beside the bundle and in
// the temporary directory, even one that holds an 0500 folder. It must keep the folder of a live
// package, another app's folder, a plain file, a name without the dot, the symlink itself (its
// target is removed) and, under root, a folder owned by another user.
TEST_F(InstallTest, LeftoverRemovalKeepsFoldersInUseAndThoseOfOthers) {
  auto in_use = webshell::components::DownloadedPackage::create(bundle_);
  ASSERT_TRUE(in_use);
  const fs::path apps = bundle_.parent_path();
  const fs::path killed_beside = apps / ".Corvale.app.update-aaaaaa";
  const fs::path killed_in_tmp = tmp() / ".Corvale.app.update-bbbbbb";
  ASSERT_TRUE(write_file(killed_beside / "new/Contents/MacOS/x", "half"));
  fs::permissions(killed_beside / "new/Contents", fs::perms(0500));  // removable all the same
  ASSERT_TRUE(write_file(killed_in_tmp / "package", "half"));
  ASSERT_TRUE(write_file(apps / ".Other.app.update-cccccc/package", "other app"));
  ASSERT_TRUE(write_file(apps / ".Corvale.app.update-file", "not a folder"));
  fs::create_directories(apps / "Corvale.app.update-dddddd");  // not hidden: not ours
  fs::create_directories(apps / ".Corvale.app.update-target");
  fs::create_directory_symlink(apps / ".Corvale.app.update-target",
                               apps / ".Corvale.app.update-link");
  if (geteuid() == 0) {
    fs::create_directories(apps / ".Corvale.app.update-foreign");
    ASSERT_EQ(chown((apps / ".Corvale.app.update-foreign").c_str(), 4321, 4321), 0);
  }

  webshell::components::remove_install_leftovers(bundle_);
  EXPECT_FALSE(fs::exists(killed_beside));
  EXPECT_FALSE(fs::exists(killed_in_tmp));
  EXPECT_FALSE(fs::exists(apps / ".Corvale.app.update-target"));
  EXPECT_TRUE(fs::exists(in_use->folder()));
  EXPECT_TRUE(fs::exists(apps / ".Other.app.update-cccccc/package"));
  EXPECT_TRUE(fs::exists(apps / ".Corvale.app.update-file"));
  EXPECT_TRUE(fs::exists(apps / "Corvale.app.update-dddddd"));
  EXPECT_TRUE(fs::is_symlink(apps / ".Corvale.app.update-link"));
  if (geteuid() == 0) {
    EXPECT_TRUE(fs::exists(apps / ".Corvale.app.update-foreign"));
  }
  expect_old_bundle_untouched();
}

TEST_F(InstallTest, SystemRunnerPrefersOsascriptElsePkexec) {
  // Stand-ins record their arguments; the pkexec one runs the command without privileges.
  const fs::path bin = root() / "bin";
  const fs::path args = root() / "args";
  // Writes each argument on its own line to args.
  const std::string record = "printf '%s\\n' \"$@\" > '" + args.string() + "'\n";
  ASSERT_TRUE(write_file(bin / "pkexec", "#!/bin/sh\n" + record + "exec \"$@\"\n", true));
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

  // The apostrophe in the name checks that quoting survives the runner.
  ASSERT_TRUE(make_app_bundle(root(), "new it's.app", "0.6.0"));
  PrivilegedMove move = make_privileged_move(bundle_, root() / "new it's.app",
                                             bundle_.parent_path() / ".Corvale.app.update-x");
  // Only pkexec is on the PATH. It must receive "/bin/sh", "-c" and the shell command, and because
  // it runs that command, the new bundle ends up in place.
  auto ran = webshell::components::run_privileged_move(move);
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().text);
  EXPECT_EQ(read_text(args), "/bin/sh\n-c\n" + move.shell_command + "\n");
  EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/x"), "#!/bin/sh\necho 0.6.0\n");

  // Where osascript exists it gets the AppleScript; its failure (a cancel) is an error.
  ASSERT_TRUE(write_file(bin / "osascript", "#!/bin/sh\n" + record + "exit 1\n", true));
  // Once an osascript script exists, it is chosen and gets "-e" with the AppleScript. Its exit
  // status of 1 is returned as an error.
  auto cancelled = webshell::components::run_privileged_move(move);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(read_text(args), "-e\n" + move.apple_script + "\n");

  // Neither program: an error, not a crash.
  fs::remove(bin / "osascript");
  fs::remove(bin / "pkexec");
  // The PATH holds only the emptied bin folder, so neither program is found.
  setenv("PATH", bin.c_str(), 1);
  EXPECT_FALSE(webshell::components::run_privileged_move(move));
  setenv("PATH", saved_path.c_str(), 1);
}

// The exact form: create the aside folder or stop, move the new bundle into it, then the old
// bundle into it, then the new bundle into place. Keep the status, put the old bundle back if
// nothing is at the bundle path, remove the aside folder and exit with the kept status.
TEST(PrivilegedMove, EveryPathIsOneLiteralWordForShellAndScript) {
  EXPECT_EQ(
      make_privileged_move("/Applications/Corvale.app", "/tmp/x-1",
                           "/Applications/.Corvale.app.update-1")
          .apple_script,
      "do shell script \"mkdir -m 700 '/Applications/.Corvale.app.update-1' || exit 1; "
      "mv -f '/tmp/x-1' '/Applications/.Corvale.app.update-1/new' && "
      "mv -f '/Applications/Corvale.app' '/Applications/.Corvale.app.update-1/old' && "
      "mv -f '/Applications/.Corvale.app.update-1/new' '/Applications/Corvale.app'; s=$?; "
      "[ -e '/Applications/Corvale.app' ] || "
      "mv -f '/Applications/.Corvale.app.update-1/old' '/Applications/Corvale.app'; "
      "rm -rf '/Applications/.Corvale.app.update-1'; exit $s\" with administrator privileges");
  // Names with spaces, quotes, a backslash, $, backticks, a semicolon, a leading dash and a break
  // out of single quotes. The aside name also holds "$(id)", which must stay literal.
  const std::vector<std::string> names = {
      "Cor vale.app",          "it's.app",
      "say \"hi\".app",        "back\\slash $HOME `id` ; rm -rf ~.app",
      "'; touch pwned; '.app", "-n.app"};
  TempDir dir;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path bundle = dir.path() / name;
    const fs::path extracted = dir.path() / ("new " + name);
    const fs::path aside = dir.path() / ("." + name + ".update-$(id)");
    ASSERT_TRUE(write_file(bundle / "old", "old"));
    ASSERT_TRUE(write_file(extracted / "new", "new"));
    PrivilegedMove move = make_privileged_move(bundle, extracted, aside);
    // The AppleScript string literal holds exactly the shell command.
    const std::string prefix = "do shell script \"";
    const std::string suffix = "\" with administrator privileges";
    ASSERT_TRUE(move.apple_script.starts_with(prefix));
    ASSERT_TRUE(move.apple_script.ends_with(suffix));
    std::string literal = move.apple_script.substr(
        prefix.size(), move.apple_script.size() - prefix.size() - suffix.size());
    std::string unescaped;
    // AppleScript's escaping: a backslash takes the next character as it is, and a bare double
    // quote would end the literal early.
    for (std::size_t i = 0; i < literal.size(); ++i) {
      if (literal[i] == '"') ADD_FAILURE() << "unescaped quote in " << literal;
      if (literal[i] == '\\') ++i;
      if (i < literal.size()) unescaped += literal[i];
    }
    EXPECT_EQ(unescaped, move.shell_command);
    // The shell puts the new bundle at B, removes the old one and its own folder, and nothing
    // else.
    std::string output;
    // Running the command without privileges must leave only the bundle, now holding the new
    // content, in the folder.
    auto status = run({"sh", "-c", move.shell_command}, &output);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << output;
    EXPECT_EQ(read_text(bundle / "new"), "new");
    EXPECT_FALSE(fs::exists(bundle / "old"));
    EXPECT_FALSE(fs::exists(extracted));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
    fs::remove_all(bundle);
  }

  // A folder that exists already is not the command's: nothing is touched.
  const fs::path bundle = dir.path() / "Corvale.app";
  const fs::path aside = dir.path() / ".Corvale.app.update-taken";
  ASSERT_TRUE(write_file(bundle / "old", "old"));
  ASSERT_TRUE(write_file(dir.path() / "new/new", "new"));
  ASSERT_TRUE(write_file(aside / "someone's", "x"));
  // An aside folder that already exists makes mkdir fail, so the command exits non-zero before
  // moving or removing anything.
  auto status =
      run({"sh", "-c", make_privileged_move(bundle, dir.path() / "new", aside).shell_command});
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_EQ(read_text(bundle / "old"), "old");
  EXPECT_EQ(read_text(aside / "someone's"), "x");
  EXPECT_EQ(read_text(dir.path() / "new/new"), "new");
}

}  // namespace
}  // namespace update_test
