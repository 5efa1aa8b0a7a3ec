// URLs as the WHATWG URL Standard defines them: parsing (with and without a base), the
// serialiser, the API getters and setters, and the form-urlencoded serialiser.
// Errors are values; no function throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/base/result.h"

namespace webshell::url {

// The states of the basic URL parser that callers may use as a state override.
enum class State {
  kNone,
  kSchemeStart,
  kScheme,
  kHost,
  kHostname,
  kPort,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

class Url {
 public:
  Url() = default;

  // The serialisation (the href), always up to date.
  const std::string& href() const { return href_; }

  // Scheme without ":" (lower-cased by the parser), e.g. "https".
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // The serialised host; absent for a null host. Domains are ASCII and lower-cased for
  // special schemes; IPv6 hosts keep their brackets.
  std::optional<std::string_view> host() const;
  // The explicit port; absent when none was given or when it equals the scheme's default.
  std::optional<std::uint16_t> port() const;
  // The explicit port, else the scheme's default port, else absent.
  std::optional<std::uint16_t> port_or_known_default() const;
  // The serialised path ("/a/b", or the opaque path text).
  std::string_view path() const;
  bool has_opaque_path() const;
  // Query and fragment without their leading "?" / "#"; absent when null.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  // Getters of the standard's URL API.
  std::string protocol() const;       // scheme + ":"
  std::string host_and_port() const;  // API "host"
  std::string hostname() const;
  std::string port_text() const;  // API "port"
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query
  std::string hash() const;    // "" or "#" + fragment
  std::string origin() const;  // ASCII serialisation of the origin ("null" when opaque)

  // Setters of the standard's URL API; inputs that the standard ignores leave the URL as it is.
  bool set_href(std::string_view value);  // false when the value does not parse
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  // First path segment: empty for an opaque path; otherwise the text after the leading "/"
  // up to the next "/" or the end.
  std::string_view first_path_segment() const;

  // Appends one application/x-www-form-urlencoded pair to the query ("?" or "&" first).
  void append_query_pair(std::string_view key, std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct UrlAccess;  // the parser's internal access
  // Recomputes href_ from the components after the parser or a setter changed them.
  void refresh_href();

  // The standard's URL record. A segment-list path is kept serialised ("/a/b", "" for the
  // empty list); an opaque path is its text.
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_path_ = false;
  std::string href_;
};

// Parses input against an optional base. The error text is "Invalid URL".
Result<Url> parse(std::string_view input, const Url* base = nullptr);
Result<Url> parse(std::string_view input, std::string_view base);

// The basic URL parser run on an existing URL with a state override, as the URL API setters
// and URL Pattern canonicalisation use it. False when the standard says "failure".
bool basic_parse_with_override(std::string_view input, Url& url, State state_override);

// True for the special schemes ("ftp", "file", "http", "https", "ws", "wss").
bool is_special_scheme(std::string_view scheme);
// Default port of a special scheme; absent for "file" and every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The application/x-www-form-urlencoded byte serialiser: ASCII alphanumerics and "*-._"
// stay, a space becomes "+", every other byte becomes %XX (upper-case hex).
std::string form_urlencode(std::string_view text);

// Domain to ASCII (UTS #46 with the URL Standard's options), as the host parser uses it.
// The input is UTF-8; ill-formed sequences count as U+FFFD.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace webshell::url
