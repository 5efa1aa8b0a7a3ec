#include "src/main/download_names.h"

#include <unistd.h>

namespace corvale {
namespace {

constexpr std::size_t kDefaultNameLimit = 255;
// An extension keeps its place only while it leaves at least this much of the stem.
constexpr std::size_t kMinStemBytes = 16;
// The web view writes into a sibling named after the file with a suffix of its own
// (".wkdownload") and renames it at the end: that name has to fit as well.
constexpr std::size_t kPartialSuffixBytes = 16;

// The longest prefix of at most `bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  // Back over continuation bytes to the start of the character that would be split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::size_t name_limit(const std::filesystem::path& folder) {
  long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  std::size_t bytes = limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameLimit;
  return bytes > kPartialSuffixBytes + kMinStemBytes ? bytes - kPartialSuffixBytes : bytes;
}

std::string fit_file_name(std::string_view stem, std::string_view counter,
                          const std::optional<std::string>& extension, std::size_t limit) {
  std::string suffix = counter.empty() ? std::string() : " (" + std::string(counter) + ")";
  std::string tail = extension ? "." + *extension : std::string();
  if (stem.size() + suffix.size() + tail.size() <= limit) {
    return std::string(stem) + suffix + tail;
  }
  if (suffix.size() + tail.size() + kMinStemBytes <= limit) {
    return std::string(utf8_prefix(stem, limit - suffix.size() - tail.size())) + suffix + tail;
  }
  // The extension is the long part: the whole name is cut, then the counter added.
  std::string whole = std::string(stem) + tail;
  std::size_t room = limit > suffix.size() ? limit - suffix.size() : 0;
  return std::string(utf8_prefix(whole, room)) + suffix;
}

std::string fit_file_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return fit_file_name(name, "", std::nullopt, limit);
  return fit_file_name(name.substr(0, dot), "", std::string(name.substr(dot + 1)), limit);
}

}  // namespace corvale
