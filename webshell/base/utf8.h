// UTF-8: decoding one code point, encoding one, checking text and repairing it. Ill-formed
// input reads as U+FFFD for each maximal ill-formed subpart, as the Encoding Standard's decoder
// (and the Unicode Standard's recommended practice) replaces it; URLs, patterns, file names
// and the environment all get the same repair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webshell::utf8 {

struct CodePoint {
  char32_t value;
  std::size_t length;       // in bytes, at least 1
  bool well_formed = true;  // false: value is U+FFFD standing for `length` ill-formed bytes
};

// Decodes the code point that starts at `index` (< text.size()).
CodePoint decode(std::string_view text, std::size_t index);

void append(std::string& out, char32_t c);

bool is_valid(std::string_view text);

// The text itself when it is well-formed, else a copy with one U+FFFD for each maximal
// ill-formed subpart.
std::string repair(std::string_view text);

}  // namespace webshell::utf8
