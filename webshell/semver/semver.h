// Semantic versions (Semantic Versioning 2.0.0), with build metadata as the last tie-break
// of the ordering.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "webshell/base/result.h"

namespace webshell::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers joined by ".", empty when none
  std::string build;  // build metadata joined by ".", empty when none
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" exactly (no leading "v", no blanks).
Result<Version> parse(std::string_view text);

// Canonical text: MAJOR.MINOR.PATCH, then "-pre" and "+build" when present.
std::string to_string(const Version& v);

// Full order: numbers, then pre-release (a version without one is greater), then build
// metadata (a version without one is lower; otherwise compared like pre-release).
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) {
  return compare(a, b) == 0;
}
inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
  return compare(a, b);
}

}  // namespace webshell::semver
