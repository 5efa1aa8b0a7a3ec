// Trimming Unicode white space from text that comes from the environment, files and file names
// (checks and repairs are webshell/base/utf8.h).
#pragma once

#include <string_view>

namespace corvale {

// Removes from both ends every character with the Unicode White_Space property. The input
// must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace corvale
