/*
 * Splits a path on "/" into views of the input, so the input must outlive the result: "./a//./b/"
 * gives ".", "a", "b".
 */
#include "src/common/path_components.h"

namespace corvale {

std::vector<std::string_view> path_components(std::string_view path) {
  bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && !(part == "." && (absolute || !parts.empty()))) parts.push_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

}  // namespace corvale
