/*
 * Builds a quoted C++ literal byte by byte: a quote or a backslash gets a backslash, while '?' and
 * any byte outside printable ASCII become three-digit octal, so a newline becomes \012.
 */
#include "tools/common/cpp_literal.h"

#include <cstdio>

namespace tools {

std::string cpp_string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f || c == '?') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace tools
