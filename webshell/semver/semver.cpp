/*
 * Parses, prints and orders semantic versions. parse first cuts build metadata at the first '+',
 * then pre-release at the first '-' of the rest. It then requires exactly three dot-separated
 * numbers and checks identifiers with check_identifiers, reporting fixed messages through fail.
 * compare orders the numbers, then pre-release, then build metadata, and uses compare_identifiers
 * for the identifier lists.
 */
#include "webshell/semver/semver.h"

#include <charconv>
#include <vector>

namespace webshell::semver {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  // An empty view is not numeric, so an empty segment never counts as a number.
  return !s.empty();
}

// Always yields at least one part. Empty segments are kept, so "1..2" gives {"1","","2"} and ""
// gives {""}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return fail("unexpected end of input while parsing " + std::string(what));
  if (!all_digits(s)) return fail("unexpected character in " + std::string(what) + " number");
  // "0" passes but "01" fails here, before the value is converted.
  if (s.size() > 1 && s[0] == '0') {
    return fail("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars fails with result_out_of_range past 18446744073709551615.
  if (ec != std::errc() || end != s.data() + s.size()) {
    return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
  }
  return value;
}

// Identifiers of a pre-release (numeric ones without leading zeros) or of build metadata.
Result<void> check_identifiers(std::string_view s, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  for (std::string_view id : split_dots(s)) {
    if (id.empty()) return fail(std::string("empty identifier segment in ") + what);
    for (char c : id) {
      if (!is_identifier_char(c)) {
        return fail(std::string("unexpected character in ") + what + " identifier");
      }
    }
    // Only pre-release numeric identifiers refuse leading zeros, so build metadata "001" is
    // accepted.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return fail("invalid leading zero in pre-release identifier");
    }
  }
  return {};
}

// Numeric identifiers rank below alphanumeric ones; numbers compare by value (of any length:
// build metadata may have leading zeros), text in ASCII order; a longer list of otherwise
// equal identifiers ranks higher.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto left = split_dots(a);
  auto right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    std::string_view x = left[i];
    std::string_view y = right[i];
    bool xn = all_digits(x);
    bool yn = all_digits(y);
    if (xn && yn) {
      auto strip = [](std::string_view s) {
        std::size_t k = 0;
        while (k + 1 < s.size() && s[k] == '0') ++k;
        return s.substr(k);
      };
      std::string_view xs = strip(x);
      std::string_view ys = strip(y);
      // Once leading zeros are stripped, more digits means a larger value ("10" vs "9" gives 2 >
      // 1), so numbers of any length compare without overflow.
      if (xs.size() != ys.size()) return xs.size() <=> ys.size();
      if (auto c = xs.compare(ys); c != 0) return c <=> 0;
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // "01" vs "1": keep it total
      continue;
    }
    // A numeric identifier ranks below text, so "1" < "alpha".
    if (xn != yn) return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = x.compare(y); c != 0) return c <=> 0;
  }
  // With a shared prefix, the longer list wins: "alpha" < "alpha.1".
  return left.size() <=> right.size();
}

}  // namespace

Result<Version> parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  std::string_view rest = text;
  std::string_view build;
  // Build metadata is cut first, so a '-' inside it is not taken as a pre-release: "1.0.0+b-1" has
  // build "b-1" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return fail("empty identifier segment in build metadata");
  }
  std::string_view pre;
  // Only the first '-' splits, so "1.0.0-rc-1" keeps pre-release "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return fail("empty identifier segment in pre-release");
  }
  auto numbers = split_dots(rest);
  if (numbers.size() != 3) {
    return fail(numbers.size() < 3 ? "unexpected end of input while parsing version number"
                                   : "unexpected character after patch version number");
  }
  Version v;
  auto major = parse_number(numbers[0], "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(numbers[1], "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(numbers[2], "patch");
  if (!patch) return std::unexpected(patch.error());
  if (!pre.empty()) {
    if (auto ok = check_identifiers(pre, true); !ok) return std::unexpected(ok.error());
  }
  if (!build.empty()) {
    if (auto ok = check_identifiers(build, false); !ok) return std::unexpected(ok.error());
  }
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  v.pre = std::string(pre);
  v.build = std::string(build);
  return v;
}

std::string to_string(const Version& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // When both are empty, each splits to {""} and they compare equal.
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty()) {
    // This is the reverse of the pre-release rule: here a version without build metadata ranks
    // lower.
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(a.build, b.build);
}

}  // namespace webshell::semver
