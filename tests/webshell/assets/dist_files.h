// The pages folder as it lies in the source tree, for comparing with what the table serves.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace corvale::testing {

inline std::string read_dist_file(const std::string& name) {
  std::ifstream in(std::string(CORVALE_DIST_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace corvale::testing
