// How a request address of the local scheme becomes the name of an embedded document.
#pragma once

#include <string>
#include <string_view>

namespace webshell {

// Percent-decodes the text; an escape without two hexadecimal digits stays as it is, and byte
// sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The document name that a request address asks for: its path below "app://localhost", without
// query, fragment, one trailing "/" and one leading "/", percent-decoded; "index.html" when the
// path is empty. Addresses of any other origin ask for "index.html".
std::string local_asset_name(std::string_view request_url);

// The table key of a name: the name with a leading "/" unless it has one.
std::string asset_key(std::string_view name);

}  // namespace webshell
