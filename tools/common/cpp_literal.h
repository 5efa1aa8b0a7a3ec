// Writing text into generated C++ source.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// A C++ string literal (with its quotes, without a suffix) that holds exactly these bytes,
// whatever they are. Only printable ASCII stands as itself; '?' is escaped so that no trigraph
// can form, and other bytes become three-digit octal escapes, which a following digit cannot
// extend.
std::string cpp_string_literal(std::string_view bytes);

}  // namespace tools
