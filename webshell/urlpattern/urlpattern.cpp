/*
 * Builds a URL pattern from a constructor string or from an init of component strings, and matches
 * URLs against it. create turns absent components into "*" and compiles the protocol first,
 * because whether it can match a special scheme decides how the pathname is canonicalized; then it
 * compiles the rest into a shared Impl. test and exec reduce an input (text, parsed URL or init)
 * to eight component strings in the standard's order and run each component in turn, stopping at
 * the first miss. Inputs that fail to parse count as no match; only a component's regular
 * expression giving up is reported as an error.
 */
#include "webshell/urlpattern/urlpattern.h"

#include <array>
#include <charconv>

#include "webshell/base/utf8.h"
#include "webshell/urlpattern/canonicalize.h"
#include "webshell/urlpattern/component.h"
#include "webshell/urlpattern/init_processing.h"
#include "webshell/urlpattern/special_scheme.h"

namespace webshell::urlpattern {

struct UrlPattern::Impl {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

namespace {

// Returned by reference from the accessors of an empty pattern, so it needs static storage.
const std::string kNoPattern;

// The eight component texts of an input, in the order of the standard.
using Inputs = std::array<std::string_view, 8>;

// The port is printed into the caller's buffer because the returned views must outlive this call,
// so the buffer has to stay alive as long as the Inputs are used. An absent port, host, query or
// fragment yields an empty view.
Inputs inputs_of(const url::Url& u, std::array<char, 8>& port_buffer) {
  std::string_view port;
  if (const auto p = u.port()) {
    const auto r = std::to_chars(port_buffer.data(), port_buffer.data() + port_buffer.size(), *p);
    port =
        std::string_view(port_buffer.data(), static_cast<std::size_t>(r.ptr - port_buffer.data()));
  }
  return {u.scheme(), u.username(), u.password(),           u.host().value_or(""),
          port,       u.path(),     u.query().value_or(""), u.fragment().value_or("")};
}

// The views point into init's strings, so init must outlive the result; an absent member becomes
// an empty view.
Inputs inputs_of(const Init& init) {
  const auto v = [](const std::optional<std::string>& s) {
    return s ? std::string_view(*s) : std::string_view();
  };
  return {v(init.protocol), v(init.username), v(init.password), v(init.hostname),
          v(init.port),     v(init.pathname), v(init.search),   v(init.hash)};
}

Result<std::optional<MatchResult>> match(const UrlPattern::Impl& p, const Inputs& in) {
  MatchResult result;
  ComponentResult* out[8] = {&result.protocol, &result.username, &result.password, &result.hostname,
                             &result.port,     &result.pathname, &result.search,   &result.hash};
  const Component* components[8] = {&p.protocol, &p.username, &p.password, &p.hostname,
                                    &p.port,     &p.pathname, &p.search,   &p.hash};
  // Components run in the standard's order, and the first error or miss ends the loop: later
  // components are not matched, and the partly filled result is dropped.
  for (std::size_t i = 0; i < 8; ++i) {
    const Result<bool> matched = components[i]->match(in[i], out[i]);
    if (!matched) return std::unexpected(matched.error());
    if (!*matched) return std::nullopt;
  }
  return result;
}

// Text from outside may be any bytes; the standard's strings are scalar values.
Init with_valid_utf8(const Init& input) {
  Init clean = input;
  for (auto* member : {&clean.protocol, &clean.username, &clean.password, &clean.hostname,
                       &clean.port, &clean.pathname, &clean.search, &clean.hash, &clean.base_url}) {
    if (*member) *member = utf8::repair(**member);
  }
  return clean;
}

Result<bool> matches(const UrlPattern::Impl& p, const Inputs& in) {
  const Component* components[8] = {&p.protocol, &p.username, &p.password, &p.hostname,
                                    &p.port,     &p.pathname, &p.search,   &p.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    const Result<bool> matched = components[i]->matches(in[i]);
    // Hands back the component's own result on an error or a miss, so an error passes through
    // unchanged.
    if (!matched || !*matched) return matched;
  }
  return true;
}

Result<Init> url_init_of(const Init& input) {
  // Every component defaults to the empty string here, whereas pattern processing in create passes
  // no defaults.
  Init defaults;
  defaults.protocol = defaults.username = defaults.password = defaults.hostname = defaults.port =
      defaults.pathname = defaults.search = defaults.hash = std::string();
  return process_init(with_valid_utf8(input), InitType::kUrl, defaults);
}

Result<url::Url> parse_input(std::string_view input, std::optional<std::string_view> base_url) {
  // Both the input and the base are repaired before parsing. A base that fails to parse is
  // returned as its own error, which the callers treat like an unparsable input.
  const std::string text = utf8::repair(input);
  if (!base_url) return url::parse(text);
  auto base = url::parse(utf8::repair(*base_url));
  if (!base) return std::unexpected(base.error());
  return url::parse(text, &*base);
}

}  // namespace

Result<UrlPattern> UrlPattern::create(std::string_view input,
                                      std::optional<std::string_view> base_url, Options options) {
  auto init = parse_constructor_string(input);
  if (!init) return std::unexpected(init.error());
  // Without a base, a pattern string that names no protocol is relative and cannot be resolved.
  if (!base_url && !init->protocol) {
    return fail("Invalid pattern: a relative pattern needs a base URL");
  }
  if (base_url) init->base_url = utf8::repair(*base_url);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const Init& input, Options options) {
  auto processed = process_init(with_valid_utf8(input), InitType::kPattern, Init{});
  if (!processed) return std::unexpected(processed.error());
  Init& init = *processed;
  // Members still absent after processing become the wildcard "*".
  for (auto* member : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port,
                       &init.pathname, &init.search, &init.hash}) {
    if (!*member) *member = "*";
  }
  // A port equal to the scheme's default is dropped: protocol "https" with port "443" compiles an
  // empty port pattern. Both are compared as literal pattern text.
  if (url::is_special_scheme(*init.protocol)) {
    if (const auto port = url::default_port(*init.protocol);
        port && *init.port == std::to_string(*port)) {
      init.port = "";
    }
  }

  auto impl = std::make_shared<Impl>();
  // Adapts each canonicalizer, whether a function or a lambda, to the callable that
  // Component::compile takes, and stores the component only on success.
  const auto compile = [](const std::string& text, auto&& canonicalize,
                          const PatternOptions& component_options, Component& out) -> Result<> {
    auto c = Component::compile(
        text, [&](std::string_view v) { return canonicalize(v); }, component_options);
    if (!c) return std::unexpected(c.error());
    out = std::move(*c);
    return {};
  };
  // An IPv6 hostname pattern needs its own canonicalizer; the choice is made once, from the
  // pattern text.
  const bool ipv6 = is_ipv6_hostname_pattern(*init.hostname);
  const auto canonicalize_host = [ipv6](std::string_view v) {
    return ipv6 ? canonicalize_ipv6_hostname(v) : canonicalize_hostname(v);
  };
  const auto canonicalize_pattern_port = [](std::string_view v) { return canonicalize_port(v); };
  // Case folding reaches only the pathname, search and hash. Protocol, username, password,
  // hostname and port are compiled without the caller's ignore_case setting.
  PatternOptions with_case = default_options();
  with_case.ignore_case = options.ignore_case;
  PatternOptions path_options = pathname_options();
  path_options.ignore_case = options.ignore_case;

  // Each later step runs only while r still holds success, so the first error is the one returned.
  Result<> r = compile(*init.protocol, canonicalize_protocol, default_options(), impl->protocol);
  if (r) r = compile(*init.username, canonicalize_username, default_options(), impl->username);
  if (r) r = compile(*init.password, canonicalize_password, default_options(), impl->password);
  if (r) r = compile(*init.hostname, canonicalize_host, hostname_options(), impl->hostname);
  if (r) r = compile(*init.port, canonicalize_pattern_port, default_options(), impl->port);
  if (r) {
    // This needs the compiled protocol. If it can match a special scheme, the pathname gets path
    // canonicalization and path options; otherwise it is canonicalized as an opaque path.
    const Result<bool> special = matches_special_scheme(impl->protocol);
    if (!special) {
      r = std::unexpected(special.error());
    } else {
      r = *special
              ? compile(*init.pathname, canonicalize_pathname, path_options, impl->pathname)
              : compile(*init.pathname, canonicalize_opaque_pathname, with_case, impl->pathname);
    }
  }
  if (r) r = compile(*init.search, canonicalize_search, with_case, impl->search);
  if (r) r = compile(*init.hash, canonicalize_hash, with_case, impl->hash);
  if (!r) return std::unexpected(r.error());
  // impl is attached only after all eight components compiled, so a failed create leaves no partly
  // built pattern.
  UrlPattern pattern;
  pattern.impl_ = std::move(impl);
  return pattern;
}

// A default-constructed UrlPattern has no components: it matches nothing and its pattern strings
// are empty.
Result<bool> UrlPattern::test(std::string_view input,
                              std::optional<std::string_view> base_url) const {
  // Text that does not parse as a URL is simply no match; errors come only from a component's
  // regular expression giving up.
  if (!impl_) return false;
  auto u = parse_input(input, base_url);
  if (!u) return false;
  return test(*u);
}

Result<bool> UrlPattern::test(const Init& input) const {
  if (!impl_) return false;
  auto init = url_init_of(input);
  if (!init) return false;
  return matches(*impl_, inputs_of(*init));
}

Result<bool> UrlPattern::test(const url::Url& input) const {
  if (!impl_) return false;
  // The buffer lives here rather than inside inputs_of, because the port view points into it while
  // matches runs.
  std::array<char, 8> port_buffer{};
  return matches(*impl_, inputs_of(input, port_buffer));
}

Result<std::optional<MatchResult>> UrlPattern::exec(
    std::string_view input, std::optional<std::string_view> base_url) const {
  if (!impl_) return std::nullopt;
  auto u = parse_input(input, base_url);
  if (!u) return std::nullopt;
  std::array<char, 8> port_buffer{};
  return match(*impl_, inputs_of(*u, port_buffer));
}

Result<std::optional<MatchResult>> UrlPattern::exec(const Init& input) const {
  if (!impl_) return std::nullopt;
  auto init = url_init_of(input);
  if (!init) return std::nullopt;
  return match(*impl_, inputs_of(*init));
}

const std::string& UrlPattern::protocol() const {
  return impl_ ? impl_->protocol.pattern_string() : kNoPattern;
}
const std::string& UrlPattern::username() const {
  return impl_ ? impl_->username.pattern_string() : kNoPattern;
}
const std::string& UrlPattern::password() const {
  return impl_ ? impl_->password.pattern_string() : kNoPattern;
}
const std::string& UrlPattern::hostname() const {
  return impl_ ? impl_->hostname.pattern_string() : kNoPattern;
}
const std::string& UrlPattern::port() const {
  return impl_ ? impl_->port.pattern_string() : kNoPattern;
}
const std::string& UrlPattern::pathname() const {
  return impl_ ? impl_->pathname.pattern_string() : kNoPattern;
}
const std::string& UrlPattern::search() const {
  return impl_ ? impl_->search.pattern_string() : kNoPattern;
}
const std::string& UrlPattern::hash() const {
  return impl_ ? impl_->hash.pattern_string() : kNoPattern;
}

bool UrlPattern::has_regexp_groups() const {
  if (!impl_) return false;
  const Impl& p = *impl_;
  for (const Component* c : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port,
                             &p.pathname, &p.search, &p.hash}) {
    if (c->has_regexp_groups()) return true;
  }
  return false;
}

Result<UrlPattern> compile_remote_pattern(std::string_view text) {
  auto init = parse_constructor_string(text);
  if (!init) return std::unexpected(init.error());
  // Empty or absent search and hash, and an empty, absent or "/" pathname, become "*", so a
  // pattern naming only a scheme and host matches any path, query and fragment.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return UrlPattern::create(*init);
}

}  // namespace webshell::urlpattern
