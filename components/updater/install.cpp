// Putting a new bundle in place of the running one. The location always holds a whole bundle,
// old or new: the new one is unpacked and checked beside it and swapped in by one rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "components/updater/bundle_check.h"
#include "components/updater/install_steps.h"
#include "components/updater/package_extract.h"
#include "components/updater/run_command.h"
#include "components/updater/staging.h"
#include "components/updater/update_component.h"

namespace webshell::components {
namespace {

namespace fs = std::filesystem;

int exchange_paths(const fs::path& a, const fs::path& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return fail("failed to move " + from.string() + " to " + to.string() + ": " +
                std::strerror(errno));
  }
  return {};
}

bool exists_entry(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A name for the privileged command's own folder beside the bundle.
fs::path aside_path(const fs::path& bundle) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name = staging_prefix(bundle);
  for (int i = 0; i < 12; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return bundle.parent_path() / name;
}

Result<void> privileged_replace(const AvailableUpdate& update, const fs::path& bundle,
                                const fs::path& staged) {
  PrivilegedMove move = make_privileged_move(bundle, staged, aside_path(bundle));
  auto moved =
      update.privileged_runner ? update.privileged_runner(move) : run_privileged_move(move);
  if (!moved) return fail("Failed to move the new app into place");
  return {};
}

// For file systems without an exchange: the location is empty between the two renames. A
// failure of the second puts the old bundle back.
Result<void> replace_in_two_steps(const fs::path& bundle, const fs::path& staged,
                                  const fs::path& old, const InstallHooks& hooks,
                                  const std::function<void(std::string_view)>& step) {
  step("moving aside");
  if (auto aside = rename_path(bundle, old); !aside) return aside;
  step("moving in");
  auto placed = hooks.place ? hooks.place(staged, bundle) : rename_path(staged, bundle);
  if (!placed) {
    if (exists_entry(bundle)) remove_tree(bundle);
    if (auto restored = rename_path(old, bundle); !restored) {
      // Out of the staging folder, which goes at the end.
      const fs::path kept = bundle.string() + ".previous";
      if (!exists_entry(kept) && rename_path(old, kept)) {
        return fail(placed.error().text + "; the previous version is kept in " + kept.string());
      }
      return fail(placed.error().text + "; the previous version could not be put back");
    }
    return placed;
  }
  step("removing the old bundle");
  remove_tree(old);
  return {};
}

}  // namespace

Result<void> install_update(const AvailableUpdate& update, const DownloadedPackage& package) {
  return install_package(update, package, {});
}

Result<void> install_update(const AvailableUpdate& update, std::span<const std::uint8_t> bytes) {
  auto package = DownloadedPackage::create(update.install_location);
  if (!package) return std::unexpected(package.error());
  if (auto written = package->append(bytes); !written) return written;
  return install_update(update, *package);
}

Result<void> install_package(const AvailableUpdate& update, const DownloadedPackage& package,
                             const InstallHooks& hooks) {
  auto step = [&](std::string_view name) {
    if (hooks.at_step) hooks.at_step(name);
  };
  auto found = bundle_path(update.install_location);
  if (!found) return std::unexpected(found.error());
  const fs::path bundle = *found;
  remove_install_leftovers(bundle);

  // Unpacked beside the bundle, the swap is one rename on one file system. When the bundle's
  // folder refuses new entries, the package's own folder serves and the move needs privileges.
  std::optional<StagingFolder> own;
  fs::path work = package.folder();
  if (!package.beside_bundle() || work.parent_path() != bundle.parent_path()) {
    auto made = StagingFolder::create(bundle, true);
    if (!made) return std::unexpected(made.error());
    if (made->place() == StagingFolder::Place::kBeside) {
      own.emplace(std::move(*made));
      work = own->path();
    }
  }
  const bool beside = work.parent_path() == bundle.parent_path();
  const fs::path staged = work / "new";

  step("unpacking");
  remove_tree(staged);  // from an earlier attempt with the same package
  if (mkdir(staged.c_str(), 0700) != 0) {
    return fail("failed to create " + staged.string() + ": " + std::strerror(errno));
  }
  auto give_up = [&](Error error) -> Result<void> {
    remove_tree(staged);
    return std::unexpected(std::move(error));
  };
  if (auto unpacked = extract_package(package.fd(), staged); !unpacked) {
    return give_up(unpacked.error());
  }
  step("checking");
  if (auto checked = check_new_bundle(staged, update); !checked) return give_up(checked.error());

  if (!beside) {
    step("privileged move");
    if (auto moved = privileged_replace(update, bundle, staged); !moved) {
      return give_up(moved.error());
    }
  } else {
    step("exchanging");
    int err = hooks.exchange ? hooks.exchange(staged, bundle) : exchange_paths(staged, bundle);
    if (err == 0) {
      // `staged` now holds the old bundle.
      step("removing the old bundle");
      remove_tree(staged);
    } else if (err == EACCES || err == EPERM) {
      step("privileged move");
      if (auto moved = privileged_replace(update, bundle, staged); !moved) {
        return give_up(moved.error());
      }
    } else if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      auto replaced = replace_in_two_steps(bundle, staged, work / "old", hooks, step);
      if (!replaced) return give_up(replaced.error());
    } else {
      return give_up(Error{"failed to put the new bundle in place of " + bundle.string() + ": " +
                           std::strerror(err)});
    }
  }

  step("touching");
  (void)run_command({"touch", bundle.string()});
  step("finished");
  return {};
}

}  // namespace webshell::components
