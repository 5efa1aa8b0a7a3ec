// The few UTF-8 steps the pattern code needs: decoding one code point, encoding one, and turning
// arbitrary bytes into well-formed text the way a string crossing into the standard's APIs
// would be (each ill-formed sequence becomes U+FFFD).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webshell::urlpattern {

struct CodePoint {
  char32_t value;
  std::size_t length;  // in bytes, at least 1
};

// Decodes the code point that starts at `index` (< text.size()); an ill-formed sequence reads as
// U+FFFD of length 1.
CodePoint decode_utf8(std::string_view text, std::size_t index);

void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);

// The text itself when it is well-formed, else a copy with one U+FFFD for each maximal
// ill-formed subpart, the same repair that URLs get.
std::string to_valid_utf8(std::string_view text);

}  // namespace webshell::urlpattern
