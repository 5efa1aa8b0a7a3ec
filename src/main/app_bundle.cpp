#include "src/main/app_bundle.h"

#include <unistd.h>

#include <string>

#include "src/common/path_components.h"

namespace corvale {
namespace {

// The text after the last "."; none for "..", for a name without "." and for a name whose
// only "." is its first character.
bool has_extension(std::string_view name, std::string_view extension) {
  if (name == ".." || name == ".") return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == extension;
}

}  // namespace

bool is_app_bundle_path(std::string_view executable) {
  auto parts = path_components(executable);
  // The executable and three named parents; the root has no name.
  if (parts.size() < 4) return false;
  std::size_t n = parts.size();
  return parts[n - 2] == "MacOS" && parts[n - 3] == "Contents" &&
         has_extension(parts[n - 4], "app");
}

bool is_app_bundle() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return false;
  path.resize(static_cast<std::size_t>(n));
  return is_app_bundle_path(path);
}

}  // namespace corvale
