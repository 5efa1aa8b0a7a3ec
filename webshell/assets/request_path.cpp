/*
 * Turns a request address of the local scheme into an embedded document name and its table key.
 */
#include "webshell/assets/request_path.h"

#include "webshell/assets/assets.h"
#include "webshell/base/utf8.h"
#include "webshell/url/text.h"

namespace webshell {

std::string percent_decode_lossy(std::string_view text) {
  return utf8::repair(url::detail::percent_decode(text));
}

std::string local_asset_name(std::string_view request_url) {
  // Query and fragment are cut before decoding, so only a literal "?" or "#" ends the path; an
  // escaped "%3F" stays in the name.
  std::string_view text = request_url.substr(0, request_url.find_first_of("?#"));
  std::string_view path;
  // For any other origin the path stays empty, which falls through to "index.html".
  if (text.starts_with(kLocalSchemeOrigin)) path = text.substr(kLocalSchemeOrigin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode_lossy(path);
  if (name.empty()) return "index.html";
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

std::string asset_key(std::string_view name) {
  if (name.starts_with('/')) return std::string(name);
  std::string key = "/";
  key.append(name);
  return key;
}

}  // namespace webshell
