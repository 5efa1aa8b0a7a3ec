#include "components/updater/bundle_check.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "webshell/statefile/state_file.h"

namespace webshell::components {
namespace {

// An Info.plist is small; anything larger, or anything but a regular file, is not one.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

using PlistOwner = std::unique_ptr<void, void (*)(plist_t)>;

std::optional<std::string> string_value(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

}  // namespace

Result<void> check_new_bundle(const std::filesystem::path& bundle, const AvailableUpdate& update) {
  auto data = webshell::state_file::read(bundle / "Contents", "Info.plist", kMaxInfoPlistBytes);
  if (!data) return fail("the update package has no readable Contents/Info.plist");
  plist_t root = nullptr;
  plist_from_memory(data->data(), static_cast<std::uint32_t>(data->size()), &root);
  if (root == nullptr)
    return fail("the update package's Contents/Info.plist is not a property list");
  PlistOwner owner(root, plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) {
    return fail("the update package's Contents/Info.plist is not a dictionary");
  }

  auto version_text = string_value(root, "CFBundleShortVersionString");
  if (!version_text)
    return fail("the update package names no version (CFBundleShortVersionString)");
  auto version = semver::parse(*version_text);
  auto offered = semver::parse(update.version);
  if (!version || !offered || *version != *offered) {
    return fail("the update package holds version " + *version_text + ", not the offered " +
                update.version);
  }
  if (!(*version > update.running)) {
    return fail("the update package holds version " + *version_text +
                ", which is not newer than the running " + semver::to_string(update.running));
  }

  auto name = string_value(root, "CFBundleExecutable");
  if (!name || name->empty() || *name == "." || *name == ".." ||
      name->find('/') != std::string::npos) {
    return fail("the update package names no executable (CFBundleExecutable)");
  }
  const std::filesystem::path executable = bundle / "Contents/MacOS" / *name;
  struct stat st {};
  if (stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("the update package's executable Contents/MacOS/" + *name +
                " is missing or not executable");
  }
  return {};
}

}  // namespace webshell::components
