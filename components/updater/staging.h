// Staging folders: where a package is downloaded, unpacked and checked before anything moves.
// Each lies beside the bundle when that folder is writable (so that putting the new bundle in
// place is one rename on one file system), otherwise in the system's temporary directory. Its
// name is ".<bundle name>.update-" and random characters; it is locked while in use, so that
// one left by a killed process can be told from one being used and removed later.
#pragma once

#include <filesystem>
#include <string>

#include "webshell/base/result.h"

namespace webshell::components {

// The bundle's path made absolute and normal, without a trailing "/".
Result<std::filesystem::path> bundle_path(const std::filesystem::path& install_location);

// ".Corvale.app.update-" for ".../Corvale.app"; ".update-" when there is no bundle.
std::string staging_prefix(const std::filesystem::path& bundle);

// The system's temporary directory, resolved.
std::filesystem::path system_temp_dir();

// Removes a tree, giving its owner back the rights on folders that a removal needs.
void remove_tree(const std::filesystem::path& path);

class StagingFolder {
 public:
  enum class Place { kBeside, kTemporary };

  // A new folder for the bundle: beside it, or in the temporary directory when `allow_temporary`
  // and the bundle's folder refuses new entries (no rights, read-only file system). An empty
  // bundle path means the temporary directory.
  static Result<StagingFolder> create(const std::filesystem::path& bundle, bool allow_temporary);

  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  // Removes the folder with everything in it.
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }
  Place place() const { return place_; }

 private:
  StagingFolder() = default;
  void release();
  std::filesystem::path path_;
  Place place_ = Place::kTemporary;
  int lock_fd_ = -1;
};

}  // namespace webshell::components
