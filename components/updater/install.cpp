// Putting a new bundle in place of the running one. A failure never leaves the user without
// the application: the old bundle goes back where it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "components/updater/install_steps.h"
#include "components/updater/package_extract.h"
#include "components/updater/run_command.h"
#include "components/updater/update_component.h"

namespace webshell::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupPrefix = "webshell-updater-backup-";
constexpr const char* kExtractPrefix = "webshell-updater-extract-";

Result<fs::path> make_temp_dir(const fs::path& base, const char* prefix) {
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return fail("failed to create a temporary directory in " + base.string() + ": " +
                std::strerror(errno));
  }
  return fs::path(pattern);
}

// The system's temporary directory, unless it lies on another file system than the bundle's
// folder: then renames between them cannot work and the folder itself serves, if writable.
fs::path temp_base(const fs::path& bundle) {
  std::error_code ec;
  fs::path system = fs::canonical(fs::temp_directory_path(ec), ec);
  if (system.empty()) system = "/tmp";
  fs::path folder = fs::canonical(bundle.parent_path(), ec);
  struct stat a {
  }, b{};
  if (!ec && stat(system.c_str(), &a) == 0 && stat(folder.c_str(), &b) == 0 &&
      a.st_dev != b.st_dev && access(folder.c_str(), W_OK) == 0) {
    return folder;
  }
  return system;
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool exists_entry(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return fail("failed to move " + from.string() + " to " + to.string() + ": " +
                std::strerror(errno));
  }
  return {};
}

}  // namespace

Result<void> install_update(const AvailableUpdate& update, std::span<const std::uint8_t> bytes) {
  return install_package(update, bytes, rename_path);
}

Result<void> install_package(const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
                             const PlaceStep& place) {
  std::error_code ec;
  fs::path bundle = fs::absolute(update.install_location, ec).lexically_normal();
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // "X.app/"
  if (ec || !bundle.has_filename() || bundle == bundle.root_path()) {
    return fail("Failed to determine updater package extract path.");
  }
  const fs::path base = temp_base(bundle);
  auto backup = make_temp_dir(base, kBackupPrefix);
  if (!backup) return std::unexpected(backup.error());
  auto extract = make_temp_dir(base, kExtractPrefix);
  if (!extract) {
    remove_tree(*backup);
    return std::unexpected(extract.error());
  }
  // Until the end only the extraction directory and the empty backup directory are ours to
  // remove; the backup is removed only once it holds nothing the user still needs.
  auto give_up = [&](Error error) -> Result<void> {
    remove_tree(*extract);
    fs::remove(*backup, ec);  // only when empty
    return std::unexpected(std::move(error));
  };

  if (auto unpacked = extract_package(bytes, *extract); !unpacked) {
    return give_up(unpacked.error());
  }

  const fs::path saved = *backup / "current_app";
  if (std::rename(bundle.c_str(), saved.c_str()) != 0) {
    int err = errno;
    if (err == EACCES || err == EPERM) {
      PrivilegedMove move = make_privileged_move(bundle, *extract);
      auto moved =
          update.privileged_runner ? update.privileged_runner(move) : run_privileged_move(move);
      if (!moved) return give_up(Error{"Failed to move the new app into place"});
    } else {
      return give_up(Error{"failed to move " + bundle.string() + " aside: " + std::strerror(err)});
    }
  } else {
    Result<void> placed;
    if (exists_entry(bundle)) {
      fs::remove_all(bundle, ec);
      if (ec) placed = fail("failed to remove " + bundle.string() + ": " + ec.message());
    }
    if (placed) placed = place(*extract, bundle);
    if (!placed) {
      // Put the old bundle back so that the application still starts.
      remove_tree(bundle);
      if (auto restored = rename_path(saved, bundle); !restored) {
        remove_tree(*extract);
        return fail(placed.error().text + "; the previous version is kept in " + saved.string());
      }
      return give_up(placed.error());
    }
  }

  (void)run_command({"touch", bundle.string()});
  remove_tree(*backup);
  remove_tree(*extract);
  return {};
}

}  // namespace webshell::updater
