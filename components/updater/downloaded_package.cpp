/*
 * Holds a downloaded update package as a file named "package" inside a fresh staging folder, which
 * is placed near the installed bundle when an install location is given. create makes the folder
 * and opens the file, append writes bytes at the running end offset, and the installer later reads
 * the open descriptor and asks whether the folder sits beside the bundle. A move hands the
 * descriptor over and leaves -1 in the source, so only one object closes it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "components/updater/staging.h"
#include "components/updater/update_component.h"

namespace webshell::components {

DownloadedPackage::DownloadedPackage() = default;

Result<DownloadedPackage> DownloadedPackage::create(const std::filesystem::path& install_location) {
  std::filesystem::path bundle;
  // An empty install location leaves the bundle path empty for StagingFolder::create.
  if (!install_location.empty()) {
    auto path = bundle_path(install_location);
    if (!path) return std::unexpected(path.error());
    bundle = std::move(*path);
  }
  auto folder = StagingFolder::create(bundle, true);
  if (!folder) return std::unexpected(folder.error());
  DownloadedPackage package;
  package.folder_ = std::make_unique<StagingFolder>(std::move(*folder));
  const std::filesystem::path file = package.folder_->path() / "package";
  package.fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (package.fd_ < 0) {
    return fail("failed to create " + file.string() + ": " + std::strerror(errno));
  }
  return package;
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)) {}

DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    folder_ = std::move(other.folder_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

DownloadedPackage::~DownloadedPackage() {
  if (fd_ >= 0) close(fd_);
}

Result<void> DownloadedPackage::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // pwrite at size_ appends in order without depending on the file offset; after a partial write
    // the loop retries the rest, e.g. 10 bytes with 6 written go round again with 4 bytes.
    ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it is reported as ENOSPC.
    if (n <= 0) {
      return fail(std::string("failed to write the update package: ") +
                  std::strerror(n < 0 ? errno : ENOSPC));
    }
    size_ += static_cast<std::uint64_t>(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

const std::filesystem::path& DownloadedPackage::folder() const {
  return folder_->path();
}

bool DownloadedPackage::beside_bundle() const {
  return folder_->place() == StagingFolder::Place::kBeside;
}

}  // namespace webshell::components
