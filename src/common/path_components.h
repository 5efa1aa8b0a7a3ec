// A path's components as the system's path rules count them: empty components and "."
// inside the path are skipped; a leading "." of a relative path stays; ".." stays.
#pragma once

#include <string_view>
#include <vector>

namespace corvale {

std::vector<std::string_view> path_components(std::string_view path);

}  // namespace corvale
