// UTF-8 checks and repairs for text that comes from the environment, files and file names.
#pragma once

#include <string>
#include <string_view>

namespace corvale {

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal ill-formed subpart with U+FFFD, as the Unicode Standard recommends.
std::string utf8_lossy(std::string_view bytes);

// Removes from both ends every character with the Unicode White_Space property. The input
// must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace corvale
