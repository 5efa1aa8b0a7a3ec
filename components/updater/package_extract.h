// Unpacking an update package (tar inside gzip) into a directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "webshell/base/result.h"

namespace webshell::updater {

// Unpacks every entry with the first component of its path dropped into `destination`, an
// existing directory without symbolic links in its own path. Entries that would land outside
// it (absolute paths, "..", writes through symbolic links, hard links to anything but a file
// unpacked here) are refused. The destination takes the mode of the archive's top directory,
// with full rights for its owner.
Result<void> extract_package(std::span<const std::uint8_t> bytes,
                             const std::filesystem::path& destination);

}  // namespace webshell::updater
