// Download file names that the file system accepts: a name longer than the folder allows is
// shortened, on a UTF-8 character boundary, keeping its extension.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

// The longest name, in bytes, that a download may have in the folder: what the folder accepts
// (255 when the system cannot say) less room for the web view's partial-file suffix.
std::size_t name_limit(const std::filesystem::path& folder);

// "stem", "stem.ext", "stem (n)" or "stem (n).ext" in at most `limit` bytes: the stem is cut
// first; an extension too long to leave room for a stem is cut along with it.
std::string fit_file_name(std::string_view stem, std::string_view counter,
                          const std::optional<std::string>& extension, std::size_t limit);

// The name itself when it fits, else shortened as above.
std::string fit_file_name(std::string_view name, std::size_t limit);

}  // namespace corvale
