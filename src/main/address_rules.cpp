/*
 * Decides whether a main-window address may be remembered: it must share scheme, host and
 * effective port with the start address, and its first path segment, ASCII-lowercased, must not be
 * a refused one. last_url_path names the file that holds it in the data directory.
 */
#include "src/main/address_rules.h"

#include <string>

#include "webshell/core/app.h"

namespace corvale {
namespace {

// Empty for a path that does not begin with "/" (an opaque path, or none at all).
std::string_view first_segment(std::string_view path) {
  if (!path.starts_with('/')) return {};
  path.remove_prefix(1);
  // "/Login/x" gives "Login"; "/" gives an empty segment, which matches no refused segment.
  return path.substr(0, path.find('/'));
}

}  // namespace

bool same_origin(const webshell::url::Url& a, const webshell::url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port_or_known_default() == b.port_or_known_default();
}

bool should_remember_url(const webshell::url::Url& start_url, const webshell::url::Url& candidate) {
  if (!same_origin(start_url, candidate)) return false;
  std::string segment(first_segment(candidate.path()));
  for (char& c : segment) {
    // Only ASCII letters change: "/API/v1" becomes "api" and is refused.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view refused : UNREMEMBERED_SEGMENTS) {
    if (segment == refused) return false;
  }
  return true;
}

std::optional<std::filesystem::path> last_url_path(const webshell::ApplicationHandle& app) {
  auto dir = webshell::data_directory(app);
  if (!dir) return std::nullopt;
  return *dir / kLastUrlFileName;
}

}  // namespace corvale
