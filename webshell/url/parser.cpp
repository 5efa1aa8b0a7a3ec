// The basic URL parser's state machine. It works on UTF-8 bytes: every code point the
// machine looks at is ASCII, and percent-encoding the bytes of a UTF-8 sequence is the same
// as UTF-8 percent-encoding its code point.
#include <string>

#include "webshell/base/utf8.h"
#include "webshell/url/access.h"
#include "webshell/url/host.h"
#include "webshell/url/text.h"

namespace webshell::url {

namespace {

using detail::EncodeSet;

// Stands for the EOF code point: `c` takes this value once p reaches the end of the input.
constexpr int kEof = -1;

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && s[1] == ':';
}

// Two bytes such as 'C:' or 'c|', then the end or one of '/', '\', '?' or '#'; 'C:x' does not
// count.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  return s == "." || detail::equals_ignore_ascii_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || detail::equals_ignore_ascii_case(s, ".%2e") ||
         detail::equals_ignore_ascii_case(s, "%2e.") ||
         detail::equals_ignore_ascii_case(s, "%2e%2e");
}

// The first segment of a serialised segment-list path is exactly a normalized drive letter.
bool first_segment_is_drive(std::string_view path) {
  // The path is kept serialised as '/seg/seg', so '/C:' and '/C:/x' qualify while '/C:x' does not.
  return path.size() >= 3 && path[0] == '/' &&
         is_normalized_windows_drive_letter(path.substr(1, 2)) &&
         (path.size() == 3 || path[3] == '/');
}

// Bytes 0x00 to 0x20, stripped from both ends of a fresh parse.
bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

void append_encoded(std::string& out, int c, EncodeSet set) {
  const auto b = static_cast<unsigned char>(c);
  if (detail::in_encode_set(b, set))
    detail::append_percent_byte(out, b);
  else
    out.push_back(static_cast<char>(b));
}

// The standard's "shorten a URL's path": a file URL keeps a lone drive letter.
void shorten_path(std::string& path, std::string_view scheme) {
  // A file path of just '/C:' stays; otherwise the last segment goes: '/a/b' becomes '/a', '/a'
  // becomes '', and an empty path stays empty.
  if (scheme == "file" && path.size() == 3 && first_segment_is_drive(path)) return;
  const auto cut = path.rfind('/');
  if (cut != std::string::npos) path.resize(cut);
}

}  // namespace

bool UrlAccess::basic_parse(std::string_view raw, const Url* base, Url& url, State override_state) {
  // In setter mode the URL is edited in place, surrounding spaces are kept, and most states end
  // the run once their part is done.
  const bool has_override = override_state != State::kNone;
  if (!has_override) {
    while (!raw.empty() && is_c0_control_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_control_or_space(raw.back())) raw.remove_suffix(1);
  }
  std::string input;
  input.reserve(raw.size());
  // Tabs and newlines are dropped anywhere in both modes; bad UTF-8 is then repaired, since
  // parse_host expects valid UTF-8.
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  if (!utf8::is_valid(input)) input = utf8::repair(input);

  State state = has_override ? override_state : State::kSchemeStart;
  // States the public State enum does not name.
  enum class Inner {
    kNone,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kFile,
    kFileSlash,
    kFileHost,
  };
  Inner inner = Inner::kNone;
  std::string buffer;
  // at_sign_seen and password_token_seen let later '@' and ':' be read as userinfo text;
  // inside_brackets keeps an IPv6 literal's colons from starting a port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Mirrors url.scheme_ and is recomputed each time the scheme is assigned.
  bool special = is_special_scheme(url.scheme_);

  const std::size_t n = input.size();
  auto remaining_starts_with = [&](std::size_t p, char c) {
    return p + 1 < n && input[p + 1] == c;
  };
  auto go = [&](Inner next) { inner = next; };
  auto go_state = [&](State next) {
    inner = Inner::kNone;
    state = next;
  };
  // An entered query or fragment starts empty, so 'x?' keeps a present but empty query;
  // enter_query also replaces a query copied from the base.
  auto enter_query = [&] {
    url.query_.emplace();
    go_state(State::kQuery);
  };
  auto enter_fragment = [&] {
    url.fragment_.emplace();
    go_state(State::kFragment);
  };
  // Used only in relative states, which are reached only with a non-null base.
  auto copy_authority = [&] {
    url.username_ = base->username_;
    url.password_ = base->password_;
    url.host_ = base->host_;
    url.port_ = base->port_;
  };

  // Each pass reads one byte at p; p equal to n yields kEof, which the current state sees before
  // the loop stops.
  for (std::size_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[p]) : kEof;
    // `back` stands for the standard's "decrease pointer by 1"; with size_t it wraps to npos
    // and the loop's increment brings it back to 0.
    auto back = [&] { --p; };

    if (inner == Inner::kNone) {
      switch (state) {
        case State::kSchemeStart:
          if (detail::is_ascii_alpha(c)) {
            buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
            state = State::kScheme;
          } else if (!has_override) {
            go(Inner::kNoScheme);
            back();
          } else {
            return false;
          }
          break;

        case State::kScheme:
          if (detail::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
          } else if (c == ':') {
            // Protocol setter rules: no switch between special and non-special, no change to file
            // while credentials or a port exist, none away from a file URL with an empty host;
            // each returns true with the URL unchanged.
            if (has_override) {
              const bool buffer_special = is_special_scheme(buffer);
              if (special != buffer_special) return true;
              if ((!url.username_.empty() || !url.password_.empty() || url.port_) &&
                  buffer == "file")
                return true;
              if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return true;
            }
            url.scheme_ = buffer;
            special = is_special_scheme(url.scheme_);
            if (has_override) {
              // A port equal to the new scheme's default is dropped: 'https' set on a URL with
              // port 443 leaves no port.
              if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
              return true;
            }
            buffer.clear();
            // File URLs go to the file states, a special scheme equal to the base's to a possibly
            // relative form, other special schemes to the authority, '//' after a non-special
            // scheme to the authority, and anything else, such as 'mailto:x', to an opaque path.
            if (url.scheme_ == "file") {
              go(Inner::kFile);
            } else if (special && base && base->scheme_ == url.scheme_) {
              go(Inner::kSpecialRelativeOrAuthority);
            } else if (special) {
              go(Inner::kSpecialAuthoritySlashes);
            } else if (remaining_starts_with(p, '/')) {
              go(Inner::kPathOrAuthority);
              // Consumes the first '/'; kPathOrAuthority then looks for the second.
              ++p;
            } else {
              url.path_.clear();
              url.opaque_path_ = true;
              state = State::kOpaquePath;
            }
          } else if (!has_override) {
            // No ':' ended the scheme, as in 'abc/def': the buffer is discarded and the whole
            // input is read again without a scheme.
            buffer.clear();
            go(Inner::kNoScheme);
            p = static_cast<std::size_t>(-1);  // start over from the first code point
          } else {
            return false;
          }
          break;

        case State::kHost:
        case State::kHostname:
          // On a file URL the host setter follows the file-host rules, reprocessing this byte
          // there.
          if (has_override && url.scheme_ == "file") {
            back();
            go(Inner::kFileHost);
          } else if (c == ':' && !inside_brackets) {
            // An empty host before a port fails, and the hostname setter refuses a port;
            // non-special schemes get opaque hosts.
            if (buffer.empty()) return false;
            if (has_override && override_state == State::kHostname) return false;
            auto host = detail::parse_host(buffer, !special);
            if (!host) return false;
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::kPort;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            back();
            if (special && buffer.empty()) return false;
            if (has_override && buffer.empty() &&
                (!url.username_.empty() || !url.password_.empty() || url.port_))
              return true;
            auto host = detail::parse_host(buffer, !special);
            if (!host) return false;
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
            if (has_override) return true;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPort:
          if (detail::is_ascii_digit(c)) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                     has_override) {
            // In setter mode any non-digit ends the port, so '8080abc' sets 8080; with no digits
            // the setter fails.
            if (!buffer.empty()) {
              unsigned long port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<unsigned long>(d - '0');
                // Checked after each digit, so an overlong port fails at the first digit that
                // passes 65535.
                if (port > 65535) return false;
              }
              if (default_port(url.scheme_) == port)
                url.port_.reset();
              else
                url.port_ = static_cast<std::uint16_t>(port);
              buffer.clear();
              if (has_override) return true;
            }
            if (has_override) return false;
            state = State::kPathStart;
            // The terminator is reprocessed in path start; at kEof the loop sees the end once
            // more.
            back();
          } else {
            return false;
          }
          break;

        case State::kPathStart:
          // Special paths always start here: a leading '/' or '\' is consumed, and any other byte
          // is reprocessed in the path state.
          if (special) {
            state = State::kPath;
            if (c != '/' && c != '\\') back();
          } else if (!has_override && c == '?') {
            // Non-special URLs can have an empty path followed directly by '?' or '#'.
            enter_query();
          } else if (!has_override && c == '#') {
            enter_fragment();
          } else if (c != kEof) {
            state = State::kPath;
            if (c != '/') back();
          } else if (has_override && !url.host_) {
            // The pathname setter given nothing on a hostless URL leaves one empty segment,
            // written '/'.
            url.path_.push_back('/');
          }
          break;

        case State::kPath:
          // A segment ends at the end, '/', '\' for special schemes, or, outside setter mode, '?'
          // and '#'; the segment gathered in buffer is then applied.
          if (c == kEof || c == '/' || (special && c == '\\') ||
              (!has_override && (c == '?' || c == '#'))) {
            const bool slash = c == '/' || (special && c == '\\');
            // '..' drops the previous segment and, at the end, leaves an empty last one: '/a/b/..'
            // gives '/a' and then '/a/'.
            if (is_double_dot(buffer)) {
              shorten_path(url.path_, url.scheme_);
              if (!slash) url.path_.push_back('/');
            } else if (is_single_dot(buffer) && !slash) {
              // '.' adds nothing unless it ends the path: '/a/.' gives '/a/'.
              url.path_.push_back('/');
            } else if (!is_single_dot(buffer)) {
              // A file path's first segment becomes a normalized drive letter: 'C|' is stored as
              // 'C:'.
              if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer))
                buffer[1] = ':';
              url.path_.push_back('/');
              url.path_ += buffer;
            }
            buffer.clear();
            if (c == '?') {
              enter_query();
            } else if (c == '#') {
              enter_fragment();
            }
          } else {
            // Bytes are encoded one at a time, which for UTF-8 input equals encoding their code
            // points.
            append_encoded(buffer, c, EncodeSet::kPath);
          }
          break;

        case State::kOpaquePath:
          if (c == '?' || c == '#' || c == kEof) {
            // An opaque path never ends in spaces, so that dropping the query or fragment
            // later cannot leave spaces at the end of the serialisation.
            while (!url.path_.empty() && url.path_.back() == ' ') url.path_.pop_back();
            if (c == '?') {
              enter_query();
            } else if (c == '#') {
              enter_fragment();
            }
          } else {
            append_encoded(url.path_, c, EncodeSet::kC0Control);
          }
          break;

        case State::kQuery:
          // The query is gathered raw and encoded in one step at its end, with the special-query
          // set for special schemes; in setter mode '#' belongs to the query.
          if ((!has_override && c == '#') || c == kEof) {
            // In setter mode enter_query was never called, so the query may not exist yet.
            if (!url.query_) url.query_.emplace();
            detail::percent_encode_append(*url.query_, buffer,
                                          special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
            buffer.clear();
            if (c == '#') {
              enter_fragment();
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kFragment:
          // The end adds nothing, so '#' alone leaves an empty fragment.
          if (c != kEof) {
            if (!url.fragment_) url.fragment_.emplace();
            append_encoded(*url.fragment_, c, EncodeSet::kFragment);
          }
          break;

        case State::kNone:
          // A parse never starts in kNone; it fails.
          return false;
      }
    } else {
      switch (inner) {
        case Inner::kNoScheme:
          // Input without a scheme needs a base; a base with an opaque path accepts only a
          // fragment, as in '#x', and then lends everything else.
          if (base == nullptr || (base->opaque_path_ && c != '#')) return false;
          if (base->opaque_path_ && c == '#') {
            url.scheme_ = base->scheme_;
            special = is_special_scheme(url.scheme_);
            url.path_ = base->path_;
            url.opaque_path_ = true;
            url.query_ = base->query_;
            enter_fragment();
          } else if (base->scheme_ != "file") {
            // Other bases resolve the input as relative, file bases through the file states; both
            // reprocess the byte.
            go(Inner::kRelative);
            back();
          } else {
            go(Inner::kFile);
            back();
          }
          break;

        case Inner::kSpecialRelativeOrAuthority:
          if (c == '/' && remaining_starts_with(p, '/')) {
            go(Inner::kSpecialAuthorityIgnoreSlashes);
            ++p;
          } else {
            go(Inner::kRelative);
            back();
          }
          break;

        case Inner::kPathOrAuthority:
          if (c == '/') {
            go(Inner::kAuthority);
          } else {
            go_state(State::kPath);
            back();
          }
          break;

        case Inner::kRelative:
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          if (c == '/' || (special && c == '\\')) {
            go(Inner::kRelativeSlash);
          } else {
            copy_authority();
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?') {
              enter_query();
            } else if (c == '#') {
              enter_fragment();
            } else if (c != kEof) {
              url.query_.reset();
              shorten_path(url.path_, url.scheme_);
              go_state(State::kPath);
              back();
            }
          }
          break;

        case Inner::kRelativeSlash:
          // Two slashes, or for special schemes any mix of '/' and '\', start a new authority; one
          // slash keeps the base's authority with a fresh absolute path.
          if (special && (c == '/' || c == '\\')) {
            go(Inner::kSpecialAuthorityIgnoreSlashes);
          } else if (c == '/') {
            go(Inner::kAuthority);
          } else {
            copy_authority();
            go_state(State::kPath);
            back();
          }
          break;

        case Inner::kSpecialAuthoritySlashes:
          // '//' is consumed if present; a missing one is tolerated, and the next state skips any
          // further slashes and backslashes.
          go(Inner::kSpecialAuthorityIgnoreSlashes);
          if (c == '/' && remaining_starts_with(p, '/'))
            ++p;
          else
            back();
          break;

        case Inner::kSpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            go(Inner::kAuthority);
            back();
          }
          break;

        case Inner::kAuthority:
          if (c == '@') {
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            // The first ':' splits username from password; any later ':' is encoded into the
            // password.
            for (char b : buffer) {
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              std::string& target = password_token_seen ? url.password_ : url.username_;
              append_encoded(target, b, EncodeSet::kUserinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return false;
            // Rewinds to one before the buffered text, so after the loop's increment the host
            // state rereads it from its first byte.
            p -= buffer.size() + 1;
            buffer.clear();
            go_state(State::kHost);
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case Inner::kFile:
          url.scheme_ = "file";
          special = true;
          // A file URL always has a host, empty unless one is parsed or inherited.
          url.host_.emplace();
          if (c == '/' || c == '\\') {
            go(Inner::kFileSlash);
          } else if (base && base->scheme_ == "file") {
            // A relative file input inherits host, path and query; a drive letter in the rest of
            // the input clears the base path instead of shortening it.
            url.host_ = base->host_;
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?') {
              enter_query();
            } else if (c == '#') {
              enter_fragment();
            } else if (c != kEof) {
              url.query_.reset();
              if (!starts_with_windows_drive_letter(std::string_view(input).substr(p))) {
                shorten_path(url.path_, url.scheme_);
              } else {
                url.path_.clear();
              }
              go_state(State::kPath);
              back();
            }
          } else {
            go_state(State::kPath);
            back();
          }
          break;

        case Inner::kFileSlash:
          if (c == '/' || c == '\\') {
            go(Inner::kFileHost);
          } else {
            if (base && base->scheme_ == "file") {
              url.host_ = base->host_;
              if (!starts_with_windows_drive_letter(std::string_view(input).substr(p)) &&
                  first_segment_is_drive(base->path_))
                url.path_.append(base->path_, 0, 3);
            }
            go_state(State::kPath);
            back();
          }
          break;

        case Inner::kFileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            back();
            if (!has_override && is_windows_drive_letter(buffer)) {
              // The buffer stays and becomes the first path segment.
              go_state(State::kPath);
            } else if (buffer.empty()) {
              url.host_.emplace();
              if (has_override) return true;
              go_state(State::kPathStart);
            } else {
              auto host = detail::parse_host(buffer, !special);
              if (!host) return false;
              // 'localhost' is stored as the empty host.
              if (*host == "localhost") host->clear();
              url.host_ = std::move(*host);
              if (has_override) return true;
              buffer.clear();
              go_state(State::kPathStart);
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case Inner::kNone:
          break;
      }
    }
    // The standard stops once a run leaves the pointer on the end of the input.
    if (p != static_cast<std::size_t>(-1) && p >= n) break;
  }
  // Reaching the end of the input completes the parse.
  return true;
}

}  // namespace webshell::url
