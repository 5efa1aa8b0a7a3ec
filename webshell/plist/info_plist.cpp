/*
 * Reads Contents/Info.plist through state_file::read, capped at 1 MiB, and parses it with
 * libplist. read_info_plist_texts collects the string values of the top-level dictionary into a
 * sorted map. bundle_executable then takes CFBundleExecutable from that map only when it is a
 * single path component.
 */
#include "webshell/plist/info_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "webshell/statefile/state_file.h"

namespace webshell::plist {
namespace {

// An Info.plist is small; anything larger is not one.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

using PlistOwner = std::unique_ptr<void, void (*)(plist_t)>;

}  // namespace

std::expected<std::map<std::string, std::string>, InfoPlistFault> read_info_plist_texts(
    const std::filesystem::path& contents) {
  auto data = state_file::read(contents, "Info.plist", kMaxInfoPlistBytes);
  if (!data) return std::unexpected(InfoPlistFault::kUnreadable);
  plist_t root = nullptr;
  // The 1 MiB cap keeps the size within the uint32_t the parser takes.
  plist_from_memory(data->data(), static_cast<std::uint32_t>(data->size()), &root);
  if (root == nullptr) return std::unexpected(InfoPlistFault::kNotPropertyList);
  PlistOwner owner(root, plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) {
    return std::unexpected(InfoPlistFault::kNotDictionary);
  }
  std::map<std::string, std::string> texts;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(root, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t node = nullptr;
    plist_dict_next_item(root, iter, &key, &node);
    // A null node marks the end of the dictionary. The key is freed anyway in case the call set
    // one.
    if (node == nullptr) {
      std::free(key);
      break;
    }
    // The key is owned before any continue, so skipped entries do not leak it.
    std::unique_ptr<char, decltype(&std::free)> owned_key(key, std::free);
    if (key == nullptr || plist_get_node_type(node) != PLIST_STRING) continue;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (value == nullptr) continue;
    std::unique_ptr<char, decltype(&std::free)> owned_value(value, std::free);
    // emplace keeps the first value if a key repeats.
    texts.emplace(key, value);
  }
  std::free(iter);
  return texts;
}

std::optional<std::string> bundle_executable(const std::map<std::string, std::string>& texts) {
  auto it = texts.find("CFBundleExecutable");
  if (it == texts.end()) return std::nullopt;
  const std::string& name = it->second;
  // These names would point outside Contents/MacOS or name no file at all, e.g. "../x" or "a/b".
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

}  // namespace webshell::plist
