// Unpacking an update package (tar inside gzip) into a directory.
#pragma once

#include <filesystem>

#include "webshell/base/result.h"

namespace webshell::components {

// Unpacks the package read from `fd` (from its start) into `destination`, an existing empty
// directory without symbolic links in its own path, with the first component of every entry's
// path dropped: the archive must hold exactly one top-level folder, the bundle.
//
// Only regular files, directories and symbolic links are unpacked. Refused: absolute paths,
// "..", writes through symbolic links, symbolic links that point out of the bundle, hard
// links to anything but a file unpacked here, devices, FIFOs and sockets. Modes lose
// set-user-ID, set-group-ID and sticky bits and write rights for group and others; folders
// keep full rights for their owner (the next update must be able to move and remove them);
// ownership is never restored. The destination takes the cleaned mode of the top folder.
Result<void> extract_package(int fd, const std::filesystem::path& destination);

}  // namespace webshell::components
