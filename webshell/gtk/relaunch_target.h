// What a restart starts: the bundle's executable (CFBundleExecutable of Contents/Info.plist)
// when running from X.app/Contents/MacOS, else the running executable; with the same
// arguments after the first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "webshell/base/result.h"

namespace webshell::gtk {

struct RelaunchTarget {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

// The executable to start for a process whose executable is at `running`.
std::filesystem::path relaunch_executable(const std::filesystem::path& running);
Result<RelaunchTarget> relaunch_target();

}  // namespace webshell::gtk
