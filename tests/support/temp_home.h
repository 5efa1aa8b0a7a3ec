// A temporary home directory with its own XDG folders, removed at the end of the test.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace corvale::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path data_home() const { return root_ / ".local/share"; }
  std::filesystem::path config_home() const { return root_ / ".config"; }
  std::filesystem::path downloads() const { return root_ / "Downloads"; }
  // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DOWNLOAD_DIR for child processes.
  std::map<std::string, std::string> env() const;
  // Sets those variables in this process. GLib caches some of them on first use, so call it
  // before anything touches GLib's user directories.
  void apply() const;

 private:
  std::filesystem::path root_;
};

}  // namespace corvale::testing
