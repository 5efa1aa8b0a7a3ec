/*
 * Creates, locks and removes staging folders, and clears those left behind. StagingFolder::create
 * makes a folder with mkdtemp, beside the bundle or in the temporary directory, under
 * staging_prefix plus a random suffix. It then holds an flock on an open descriptor for as long as
 * the object lives, and release removes the tree before closing that lock.
 * remove_install_leftovers scans both places for the prefix and removes only folders whose lock it
 * can take without waiting. A folder held by a living StagingFolder, in this process or another,
 * is skipped because flock conflicts between separate open descriptors.
 */
#include "components/updater/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "components/updater/update_component.h"

namespace webshell::components {
namespace {

namespace fs = std::filesystem;

// An open, locked folder; -1 when it is not ours to use (another owner, in use, not a folder).
int lock_folder(const fs::path& path, bool wait) {
  // O_NOFOLLOW refuses a symbolic link that carries the name. The owner must be the effective
  // user.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
      flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The bundle path is made absolute and normal, and a trailing "/" is dropped. For example,
// "/Apps/X.app/" normalises to a path with an empty filename, so its parent "/Apps/X.app" is used.
// An empty location, a conversion error or the root directory itself is refused.
Result<fs::path> bundle_path(const fs::path& install_location) {
  std::error_code ec;
  fs::path bundle = fs::absolute(install_location, ec).lexically_normal();
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // "X.app/"
  if (ec || install_location.empty() || !bundle.has_filename() || bundle == bundle.root_path()) {
    return fail("Failed to determine updater package extract path.");
  }
  return bundle;
}

std::string staging_prefix(const fs::path& bundle) {
  return bundle.has_filename() ? "." + bundle.filename().string() + ".update-" : ".update-";
}

fs::path system_temp_dir() {
  std::error_code ec;
  // An error from either call leaves `dir` empty, and then "/tmp" is used.
  fs::path dir = fs::canonical(fs::temp_directory_path(ec), ec);
  return dir.empty() ? fs::path("/tmp") : dir;
}

// Plain removal is tried first. On failure, every real folder (symbolic links excluded) gets owner
// rwx, and the removal is retried once. Errors from the retry are not reported.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  // A folder without write or search rights for its owner keeps its entries.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                  ec);
  fs::remove_all(path, ec);
}

Result<StagingFolder> StagingFolder::create(const fs::path& bundle, bool allow_temporary) {
  StagingFolder folder;
  const std::string name = staging_prefix(bundle) + "XXXXXX";
  std::string pattern;
  if (!bundle.empty()) {
    folder.place_ = Place::kBeside;
    pattern = (bundle.parent_path() / name).string();
    // mkdtemp fills in the "XXXXXX" of `pattern` in place.
    if (mkdtemp(pattern.data()) == nullptr) {
      int err = errno;
      // Only missing rights or a read-only file system fall back to the temporary directory, and
      // only when `allow_temporary` is set.
      if (!allow_temporary || (err != EACCES && err != EPERM && err != EROFS)) {
        return fail("failed to create a folder beside " + bundle.string() + ": " +
                    std::strerror(err));
      }
      pattern.clear();
    }
  }
  if (pattern.empty()) {
    folder.place_ = Place::kTemporary;
    pattern = (system_temp_dir() / name).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      return fail("failed to create a temporary folder " + pattern + ": " + std::strerror(errno));
    }
  }
  folder.path_ = pattern;
  folder.lock_fd_ = lock_folder(folder.path_, true);
  if (folder.lock_fd_ < 0) {
    return fail("failed to lock the folder " + folder.path_.string() + ": " + std::strerror(errno));
  }
  return folder;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      place_(other.place_),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
  if (this != &other) {
    // The folder this object held is removed before the other one's is taken.
    release();
    path_ = std::exchange(other.path_, {});
    place_ = other.place_;
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

StagingFolder::~StagingFolder() {
  release();
}

void StagingFolder::release() {
  // The lock is still held during removal, so a concurrent leftover sweep cannot take the folder
  // while its tree exists.
  if (!path_.empty()) remove_tree(path_);
  if (lock_fd_ >= 0) close(lock_fd_);
  path_.clear();
  lock_fd_ = -1;
}

void remove_install_leftovers(const fs::path& install_location) {
  auto bundle = bundle_path(install_location);
  if (!bundle) return;
  const std::string prefix = staging_prefix(*bundle);
  fs::path places[] = {bundle->parent_path(), system_temp_dir()};
  for (const fs::path& place : places) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(place, ec); !ec && it != fs::end(it); it.increment(ec)) {
      if (!it->path().filename().string().starts_with(prefix)) continue;
      // A folder another install still holds is not a leftover.
      int fd = lock_folder(it->path(), false);
      if (fd < 0) continue;
      remove_tree(it->path());
      close(fd);
    }
    // When the bundle's folder is the temporary directory, it is scanned only once.
    if (places[0] == places[1]) break;
  }
}

}  // namespace webshell::components
