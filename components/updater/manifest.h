// The feed's answer: JSON reading with limits, the manifest's rules and the platform entry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/base/json.h"
#include "webshell/base/result.h"
#include "webshell/semver/semver.h"

namespace webshell::components {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct FeedManifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Deeper JSON than this is refused, so that no later walk over it can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The error names what is wrong with the text.
Result<Json> parse_json(std::string_view text);

Result<FeedManifest> read_manifest(const Json& json);

// RFC 3339 "date-time", e.g. "2024-05-01T12:00:00.5+02:00".
bool is_rfc3339_date_time(std::string_view text);

// "darwin-aarch64-app", then "darwin-aarch64"; or the top-level fields without "platforms".
Result<PlatformEntry> choose_entry(const FeedManifest& manifest);

// The serialised URL when the text parses as an absolute URL.
Result<std::string> parse_address(std::string_view text);
inline bool is_valid_address(std::string_view text) {
  return parse_address(text).has_value();
}

}  // namespace webshell::components
