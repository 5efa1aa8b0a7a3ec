// The content type of a served document: recognised from its first bytes when it is HTML,
// otherwise taken from the requested name's extension.
#pragma once

#include <string_view>

namespace webshell {

// True when the bytes begin, after white space, with an HTML doctype, a comment opener or a
// common HTML tag followed by a blank or ">" (case-insensitive).
bool looks_like_html(std::string_view bytes);

// "text/html" for HTML bytes (unless the name ends in ".svg"), else by the name's extension;
// unknown or no extension gives "text/html".
std::string_view local_content_type(std::string_view name, std::string_view bytes);

}  // namespace webshell
