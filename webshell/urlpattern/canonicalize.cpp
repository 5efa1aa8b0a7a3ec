/*
 * Canonicalises each URL Pattern component by running its value through the URL parser on a copy
 * of a fixed dummy URL and reading that component back. Five dummies are built once, on first use.
 * The choice of dummy decides whether a special scheme, a query or fragment slot, or an opaque
 * path is in place for the override state. Every canonicaliser returns "" for empty input without
 * parsing, and a parser failure becomes an error of the form Invalid <component> "value".
 */
#include "webshell/urlpattern/canonicalize.h"

#include "webshell/url/url.h"

namespace webshell::urlpattern {
namespace {

enum class Dummy { kSpecial, kPlain, kWithQuery, kWithFragment, kOpaque };

// Parsed once; each canonicalisation works on a copy.
const url::Url& dummy(Dummy which) {
  // These function-local statics are built on the first call only and are afterwards only copied.
  static const url::Url special = *url::parse("https://dummy.test");
  static const url::Url plain = *url::parse("dummy://dummy.test");
  static const url::Url with_query = *url::parse("dummy://dummy.test?");
  static const url::Url with_fragment = *url::parse("dummy://dummy.test#");
  static const url::Url opaque = *url::parse("dummy:");
  switch (which) {
    case Dummy::kSpecial:
      return special;
    case Dummy::kWithQuery:
      return with_query;
    case Dummy::kWithFragment:
      return with_fragment;
    case Dummy::kOpaque:
      return opaque;
    case Dummy::kPlain:
      break;
  }
  return plain;
}

std::unexpected<Error> invalid(std::string_view component, std::string_view value) {
  return fail("Invalid " + std::string(component) + " \"" + std::string(value) + "\"");
}

bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto parsed = url::parse(std::string(value) + "://dummy.test");
  if (!parsed) return invalid("protocol", value);
  return std::string(parsed->scheme());
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  // The special dummy has a non-empty host, so set_username is not skipped, and the encoding it
  // applies becomes the result.
  url::Url u = dummy(Dummy::kSpecial);
  u.set_username(value);
  return std::string(u.username());
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url u = dummy(Dummy::kSpecial);
  u.set_password(value);
  return std::string(u.password());
}

Result<std::string> canonicalize_hostname(std::string_view value,
                                          std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  // An absent or empty protocol counts as special, so the value gets the host parsing of a special
  // scheme.
  const bool special = !protocol || protocol->empty() || url::is_special_scheme(*protocol);
  url::Url u = dummy(special ? Dummy::kSpecial : Dummy::kPlain);
  if (!url::basic_parse_with_override(value, u, url::State::kHostname)) {
    return invalid("hostname", value);
  }
  return std::string(u.host().value_or(""));
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    // Only hex digits, brackets and colons pass, and letters are lower-cased; e.g. "[::AB]"
    // becomes "[::ab]", and "[::g]" is an error.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    result.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  // The port state stops quietly at the first non-digit; a value that does not begin with a
  // digit names no port at all and is an error here, not a silent "".
  std::size_t first = 0;
  while (first < value.size() && is_tab_or_newline(value[first])) ++first;
  if (first == value.size() || value[first] < '0' || value[first] > '9') {
    return invalid("port", value);
  }
  url::Url u = dummy(Dummy::kPlain);
  if (protocol && !protocol->empty()) {
    // When the protocol parses, the port is judged against that scheme, so "80" with "http"
    // matches the default and yields "". When it does not parse, the plain dummy is kept.
    if (auto with_scheme = url::parse(std::string(*protocol) + "://dummy.test")) {
      u = std::move(*with_scheme);
    }
  }
  if (!url::basic_parse_with_override(value, u, url::State::kPort)) return invalid("port", value);
  const auto port = u.port();
  return port ? std::to_string(*port) : std::string();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // A relative value gets "/-" in front so the path-start state sees an absolute path, and those
  // two characters are cut off afterwards; e.g. "a/b" becomes "/-a/b", parses to "/-a/b" and
  // returns "a/b".
  std::string modified = leading_slash ? std::string() : "/-";
  modified += value;
  url::Url u = dummy(Dummy::kPlain);
  if (!url::basic_parse_with_override(modified, u, url::State::kPathStart)) {
    return invalid("pathname", value);
  }
  std::string result(u.path());
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url u = dummy(Dummy::kOpaque);
  if (!url::basic_parse_with_override(value, u, url::State::kOpaquePath)) {
    return invalid("pathname", value);
  }
  return std::string(u.path());
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  // The dummy already holds a present, empty query, and the result is whatever the query state
  // leaves in it.
  url::Url u = dummy(Dummy::kWithQuery);
  if (!url::basic_parse_with_override(value, u, url::State::kQuery)) {
    return invalid("search", value);
  }
  return std::string(u.query().value_or(""));
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url u = dummy(Dummy::kWithFragment);
  if (!url::basic_parse_with_override(value, u, url::State::kFragment)) {
    return invalid("hash", value);
  }
  return std::string(u.fragment().value_or(""));
}

bool is_ipv6_hostname_pattern(std::string_view value) {
  if (value.size() < 2) return false;
  // True when the value starts with "[", "{[" or "\["; e.g. "[::1]" and "{[::1]}" are true, and
  // "a" is false because it is shorter than two bytes.
  return value[0] == '[' || ((value[0] == '{' || value[0] == '\\') && value[1] == '[');
}

}  // namespace webshell::urlpattern
