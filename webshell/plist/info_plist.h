// A bundle's Contents/Info.plist, as the few readers of it need it: the text values of its
// top-level dictionary.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace webshell::plist {

enum class InfoPlistFault {
  kUnreadable,       // missing, a link, not a regular file, or too large to be one
  kNotPropertyList,  // neither XML nor binary property list
  kNotDictionary,    // a property list whose root is no dictionary
};

// Key to value for every text entry of the top-level dictionary of `contents`/Info.plist;
// entries of other types are left out. Read through the state-file module, so a linked or
// special file is refused like one that is missing.
std::expected<std::map<std::string, std::string>, InfoPlistFault> read_info_plist_texts(
    const std::filesystem::path& contents);

// The executable that the texts name under "CFBundleExecutable", when it is a plain file name
// (one that stays inside Contents/MacOS).
std::optional<std::string> bundle_executable(const std::map<std::string, std::string>& texts);

}  // namespace webshell::plist
