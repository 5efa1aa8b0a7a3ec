/*
 * Creates a unique directory under the system temp directory, holding the XDG subfolders a home
 * needs. It exposes them as environment variables and deletes the whole tree on destruction.
 */
#include "tests/support/temp_home.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace corvale::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvale-home-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX inside pattern's buffer, so pattern holds the created path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root_ = pattern;
  for (const auto& dir : {data_home(), config_home(), root_ / ".cache", downloads()}) {
    std::filesystem::create_directories(dir);
  }
}

TempHome::~TempHome() {
  // The error code keeps remove_all from throwing inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::map<std::string, std::string> TempHome::env() const {
  return {{"HOME", root_.string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CONFIG_HOME", config_home().string()},
          {"XDG_CACHE_HOME", (root_ / ".cache").string()},
          {"XDG_DOWNLOAD_DIR", downloads().string()}};
}

void TempHome::apply() const {
  for (const auto& [key, value] : env()) setenv(key.c_str(), value.c_str(), 1);
}

}  // namespace corvale::testing
