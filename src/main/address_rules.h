// Which addresses of the main window may be returned to at the next launch, and where the
// last one is kept.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "webshell/core/app_handle.h"
#include "webshell/url/url.h"

namespace corvale {

// First path segments (compared after ASCII lower-casing) of pages never returned to.
inline constexpr std::array<std::string_view, 4> UNREMEMBERED_SEGMENTS = {"login", "logout", "auth",
                                                                          "api"};
inline constexpr std::string_view kLastUrlFileName = "last-url.txt";

// Scheme, host (both absent counts as equal) and effective port, compared byte for byte.
bool same_origin(const webshell::url::Url& a, const webshell::url::Url& b);

// Same origin as the start address, and a first path segment that is none of
// UNREMEMBERED_SEGMENTS. Nothing is percent-decoded.
bool should_remember_url(const webshell::url::Url& start_url, const webshell::url::Url& candidate);

// The data directory joined with "last-url.txt"; none when the directory is unknown.
std::optional<std::filesystem::path> last_url_path(const webshell::ApplicationHandle& app);

}  // namespace corvale
