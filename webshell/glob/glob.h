// Unix shell-style glob matching, as window labels and link-opener scopes use it.
#pragma once

#include <string_view>

namespace webshell::glob {

// True when `pattern` matches the whole of `text`, exactly as fnmatch(3) with no flags decides:
// case-sensitive, "*" matches any run of characters including "/" and a leading ".", "?" one
// character, "[...]" one character of a class, "\" escapes the next character.
//
// fnmatch sees C strings, so a NUL byte would silently cut either side short and could turn a
// mismatch into a match ("main\0x" against "main"). Text or a pattern holding a NUL byte
// therefore never matches.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace webshell::glob
