// A 200 MB package through the whole path (HTTPS download to disk, verification in both
// signature forms, install) in a child process: its peak resident memory stays far below the
// package's size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "feed_fixture.h"

namespace update_test {
namespace {

namespace upd = webshell::components;

// Shifted left by 20 this is a byte count: 200 << 20 = 209,715,200 bytes.
constexpr std::size_t kPackageMiB = 200;
// The whole process, libraries and buffers included.
constexpr long kPeakLimitMiB = 32;

// Runs check, download and install in a child; its peak resident size in KiB, or an error.
Result<long> update_in_child(const upd::UpdateChecker& checker) {
  // The pipe carries the child's single text report back: either a number or an error message.
  int fds[2];
  if (pipe(fds) != 0) return webshell::fail("pipe failed");
  // Running the update in its own process gives getrusage(RUSAGE_SELF) a peak that belongs to that
  // process alone.
  pid_t child = fork();
  if (child < 0) return webshell::fail("fork failed");
  if (child == 0) {
    close(fds[0]);
    std::string report;
    auto found = upd::check_for_update(checker);
    // A check that succeeds but finds no offer is reported as "nothing", so it fails like any
    // other error.
    if (!found || !found->has_value()) {
      report = "check: " + (found ? std::string("nothing") : found.error().text);
    } else if (auto package = upd::download_update(**found); !package) {
      report = "download: " + package.error().text;
    } else if (auto installed = upd::install_update(**found, *package); !installed) {
      report = "install: " + installed.error().text;
    } else {
      rusage usage{};
      // ru_maxrss is read after the install, so the value covers the whole check, download and
      // install sequence.
      getrusage(RUSAGE_SELF, &usage);
      report = std::to_string(usage.ru_maxrss);
    }
    (void)!write(fds[1], report.data(), report.size());
    // _exit skips exit handlers and test-framework teardown in the forked copy. Status 0 is used
    // even after a failure, because failures travel as report text.
    _exit(0);
  }
  // The parent's write end has to be closed, or the read loop would never see end-of-file after
  // the child exits.
  close(fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Reaps the child and gets its status. A nonzero status here can only come from a crash or a
  // signal, since the child itself exits with 0.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return webshell::fail("the child crashed");
  // Only an all-digit report is a peak. Any other report is returned as the error, for example
  // "download: …", and so is an empty one if the child wrote nothing.
  if (report.empty() || report.find_first_not_of("0123456789") != std::string::npos) {
    return webshell::fail(report);
  }
  return std::stol(report);
}

using LargePackage = FeedTest;

TEST_F(LargePackage, InstallsWithPeakMemoryFarBelowItsSize) {
  auto key = SigningKey::fixture();
  ASSERT_TRUE(key);
  // The 0.6.0 bundle built here becomes the offered update. It is packed and then deleted, so only
  // the archive remains.
  ASSERT_TRUE(make_app_bundle(root() / "build", "Corvale.app", "0.6.0"));
  const fs::path blob = root() / "build/Corvale.app/Contents/Resources/blob";
  fs::create_directories(blob.parent_path());
  // Random bytes keep gzip from shrinking the archive, which the size assertion below relies on.
  auto made = run(
      {"sh", "-c",
       "head -c " + std::to_string(kPackageMiB << 20) + " /dev/urandom > '" + blob.string() + "'"});
  ASSERT_TRUE(made && *made == 0);
  const fs::path package = root() / "big.tar.gz";
  ASSERT_TRUE(pack_tar_gz_file(root() / "build", "Corvale.app", package));
  fs::remove_all(root() / "build");
  ASSERT_GE(fs::file_size(package), kPackageMiB << 20);
  // The route serves the archive from a file path instead of an in-memory body.
  server_->set_route("/big.tar.gz", {.body_path = package});

  // Each form gets a fresh 0.5.1 bundle and its own signature over the same archive.
  for (SignatureKind kind : {SignatureKind::kPrehashed, SignatureKind::kLegacy}) {
    const char* form = kind == SignatureKind::kPrehashed ? "prehashed" : "legacy";
    SCOPED_TRACE(form);
    auto bundle = make_app_bundle(root() / "apps", "Corvale.app", "0.5.1");
    ASSERT_TRUE(bundle);
    auto signature = sign_file(*key, package, kind);
    ASSERT_TRUE(signature);
    serve_offer("0.6.0", "/big.tar.gz", *signature);
    auto peak_kib =
        update_in_child(bundle_checker(*bundle, key->pubkey_base64, std::chrono::seconds(120)));
    ASSERT_TRUE(peak_kib) << peak_kib.error().text;
    std::printf("%s: %zu MiB package, peak resident %.1f MiB\n", form,
                static_cast<std::size_t>(fs::file_size(package) >> 20), *peak_kib / 1024.0);
    // The limit is 32 × 1024 = 32,768 KiB, far below the package's 204,800 KiB.
    EXPECT_LT(*peak_kib, kPeakLimitMiB * 1024);
    // A full-size blob in the old bundle shows that the install replaced its contents.
    EXPECT_EQ(fs::file_size(*bundle / "Contents/Resources/blob"), kPackageMiB << 20);
    fs::remove_all(*bundle);
    // An empty apps folder shows that no update folder was left beside the bundle.
    EXPECT_TRUE(fs::is_empty(root() / "apps"));
  }
}

}  // namespace
}  // namespace update_test
