// The install with its final placement step replaceable, so that tests can make it fail.
#pragma once

#include <filesystem>
#include <functional>

#include "components/updater/update_component.h"

namespace webshell::updater {

// Moves the unpacked bundle `from` to the bundle's place `to`.
using PlaceStep =
    std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;

Result<void> install_package(const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
                             const PlaceStep& place);

}  // namespace webshell::updater
