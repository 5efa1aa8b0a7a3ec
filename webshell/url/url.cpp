/*
 * Implements the URL record's parse entry points, its serialisation, and the getters and setters
 * of the URL API. parse and basic_parse_with_override pass the input to UrlAccess::basic_parse and
 * then call UrlAccess::refresh. Some setters edit a component directly and call refresh_href
 * themselves. Others go through basic_parse_with_override with a state override. href_ is derived
 * state and must be rebuilt after any component changes, because operator== compares only href_.
 */
#include "webshell/url/url.h"

#include "webshell/base/utf8.h"
#include "webshell/url/access.h"
#include "webshell/url/text.h"

namespace webshell::url {

namespace {

constexpr std::string_view kInvalidUrl = "Invalid URL";

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // The test uses the unsigned byte, so UTF-8 bytes at or above 0x80 never count as alphanumeric
    // and become %XX; e.g. "a b~" becomes "a+b%7E".
    if (detail::is_ascii_alnum(b) || c == '*' || c == '-' || c == '.' || c == '_')
      out.push_back(c);
    else if (c == ' ')
      out.push_back('+');
    else
      detail::append_percent_byte(out, b);
  }
  return out;
}

Result<Url> parse(std::string_view input, const Url* base) {
  Url url;
  // On failure the partly filled Url is dropped, and only the error text is returned.
  if (!UrlAccess::basic_parse(input, base, url, State::kNone))
    return fail(std::string(kInvalidUrl));
  UrlAccess::refresh(url);
  return url;
}

Result<Url> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  // A base that fails to parse is returned unchanged, so the caller gets the same "Invalid URL"
  // error whichever argument was bad.
  if (!parsed_base) return parsed_base;
  return parse(input, &*parsed_base);
}

bool basic_parse_with_override(std::string_view input, Url& url, State state_override) {
  if (state_override == State::kNone) {
    // With no override, the whole URL is replaced only when the input parses; on failure url stays
    // untouched.
    auto parsed = parse(input);
    if (!parsed) return false;
    url = std::move(*parsed);
    return true;
  }
  // Like the standard's, this works on the URL in place: a failure late in the input keeps
  // what was set before it (a host setter given "example.com:x" still sets the host).
  const bool ok = UrlAccess::basic_parse(input, nullptr, url, state_override);
  UrlAccess::refresh(url);
  return ok;
}

void Url::refresh_href() {
  std::string out;
  // The 16 extra bytes cover the separators and a port of up to five digits.
  out.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) +
              path_.size() + (query_ ? query_->size() + 1 : 0) +
              (fragment_ ? fragment_->size() + 1 : 0) + 16);
  out += scheme_;
  out.push_back(':');
  // A present host, even an empty one, writes "//". The credentials part appears only when
  // username or password is non-empty, and ":password" only when the password is non-empty.
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without this, the empty first segment would read back as an authority.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  href_ = std::move(out);
}

std::string_view Url::scheme() const {
  return scheme_;
}
std::string_view Url::username() const {
  return username_;
}
std::string_view Url::password() const {
  return password_;
}

std::optional<std::string_view> Url::host() const {
  if (!host_) return std::nullopt;
  return std::string_view(*host_);
}

std::optional<std::uint16_t> Url::port() const {
  return port_;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string_view Url::path() const {
  return path_;
}
bool Url::has_opaque_path() const {
  return opaque_path_;
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

std::string Url::protocol() const {
  return scheme_ + ":";
}

std::string Url::host_and_port() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_ ? *host_ : std::string();
}
std::string Url::port_text() const {
  return port_ ? std::to_string(*port_) : std::string();
}
std::string Url::pathname() const {
  return path_;
}

std::string Url::search() const {
  // A null query and an empty one both read as "" here, unlike query(), which tells them apart.
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // file and every non-special scheme give the opaque origin "null"; the ":port" part is left out
  // when port_ is absent.
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp")
    return scheme_ + "://" + host_and_port();
  return "null";
}

bool Url::set_href(std::string_view value) {
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

void Url::set_protocol(std::string_view value) {
  // The appended ":" ends the scheme state; e.g. "wss" is parsed as "wss:". The parser decides
  // whether the scheme changes, and the return value is ignored.
  basic_parse_with_override(std::string(value) + ":", *this, State::kSchemeStart);
}

namespace {

bool cannot_have_credentials_or_port(const std::optional<std::string>& host,
                                     std::string_view scheme) {
  // Credentials and the port are refused for a null host, an empty host and file URLs.
  return !host || host->empty() || scheme == "file";
}

}  // namespace

void Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port(host_, scheme_)) return;
  username_.clear();
  // The value's UTF-8 is repaired first, and then bytes in the userinfo set become %XX; e.g. "a b"
  // becomes "a%20b".
  detail::percent_encode_append(username_, utf8::repair(value), detail::EncodeSet::kUserinfo);
  refresh_href();
}

void Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port(host_, scheme_)) return;
  password_.clear();
  detail::percent_encode_append(password_, utf8::repair(value), detail::EncodeSet::kUserinfo);
  refresh_href();
}

void Url::set_host(std::string_view value) {
  if (opaque_path_) return;
  basic_parse_with_override(value, *this, State::kHost);
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  basic_parse_with_override(value, *this, State::kHostname);
}

void Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port(host_, scheme_)) return;
  // An empty value removes the port directly instead of going through the parser.
  if (value.empty()) {
    port_.reset();
    refresh_href();
    return;
  }
  basic_parse_with_override(value, *this, State::kPort);
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  // The old path is cleared first, so the path-start state builds the new path from the value
  // alone.
  path_.clear();
  basic_parse_with_override(value, *this, State::kPathStart);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    refresh_href();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  // The query is made present and empty before parsing, so "?" alone leaves an empty but present
  // query, serialised as a trailing "?".
  query_.emplace();
  basic_parse_with_override(value, *this, State::kQuery);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    refresh_href();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  // The same holds for the fragment: "#" alone gives an empty fragment that is still present.
  fragment_.emplace();
  basic_parse_with_override(value, *this, State::kFragment);
}

std::string_view Url::first_path_segment() const {
  if (opaque_path_ || path_.empty()) return {};
  // e.g. "/a/b" gives "a", "/" gives "", and "/a" gives "a" because find returns npos.
  std::string_view rest = std::string_view(path_).substr(1);
  return rest.substr(0, rest.find('/'));
}

void Url::append_query_pair(std::string_view key, std::string_view value) {
  std::string pair = form_urlencode(key);
  pair.push_back('=');
  pair += form_urlencode(value);
  // An absent or empty query is replaced, so no leading "&" appears; e.g. query "q=1" plus ("a b",
  // "x&y") becomes "q=1&a+b=x%26y".
  if (!query_ || query_->empty())
    query_ = std::move(pair);
  else
    *query_ += "&" + pair;
  refresh_href();
}

}  // namespace webshell::url
