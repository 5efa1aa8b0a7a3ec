// What an unpacked bundle must be before it may replace the running one.
#pragma once

#include <filesystem>

#include "components/updater/update_component.h"

namespace webshell::components {

// The bundle's Contents/Info.plist names, under CFBundleShortVersionString, the version the
// update was offered as, which is newer than the running one, and under CFBundleExecutable an
// executable regular file in Contents/MacOS.
Result<void> check_new_bundle(const std::filesystem::path& bundle, const AvailableUpdate& update);

}  // namespace webshell::components
