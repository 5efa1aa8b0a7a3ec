#include "webshell/urlpattern/init_processing.h"

#include "webshell/url/url.h"
#include "webshell/urlpattern/canonicalize.h"
#include "webshell/urlpattern/pattern_parser.h"

namespace webshell::urlpattern {
namespace {

std::string base_string(std::string_view value, InitType type) {
  return type == InitType::kPattern ? escape_pattern_string(value) : std::string(value);
}

bool is_absolute_pathname(std::string_view value, InitType type) {
  if (value.empty()) return false;
  if (value[0] == '/') return true;
  if (type == InitType::kUrl) return false;
  return value.size() >= 2 && (value[0] == '\\' || value[0] == '{') && value[1] == '/';
}

std::string_view strip_leading(std::string_view value, char c) {
  if (!value.empty() && value.front() == c) value.remove_prefix(1);
  return value;
}

}  // namespace

Result<Init> process_init(const Init& init, InitType type, const Init& defaults) {
  Init result = defaults;
  result.base_url.reset();
  std::optional<url::Url> base;
  if (init.base_url) {
    auto parsed = url::parse(*init.base_url);
    if (!parsed) return fail("Invalid base URL \"" + *init.base_url + "\"");
    base = std::move(*parsed);
    const bool has_protocol = init.protocol.has_value();
    const bool has_authority = has_protocol || init.hostname || init.port;
    if (!has_protocol) result.protocol = base_string(base->scheme(), type);
    if (type != InitType::kPattern && !has_protocol && !init.hostname && !init.port &&
        !init.username) {
      result.username = base_string(base->username(), type);
    }
    if (type != InitType::kPattern && !has_protocol && !init.hostname && !init.port &&
        !init.username && !init.password) {
      result.password = base_string(base->password(), type);
    }
    if (!has_protocol && !init.hostname) {
      result.hostname = base_string(base->host().value_or(""), type);
    }
    if (!has_authority) {
      result.port = base->port() ? std::to_string(*base->port()) : std::string();
    }
    if (!has_authority && !init.pathname) result.pathname = base_string(base->path(), type);
    if (!has_authority && !init.pathname && !init.search) {
      result.search = base_string(base->query().value_or(""), type);
    }
    if (!has_authority && !init.pathname && !init.search && !init.hash) {
      result.hash = base_string(base->fragment().value_or(""), type);
    }
  }

  if (init.protocol) {
    std::string_view value = *init.protocol;
    if (!value.empty() && value.back() == ':') value.remove_suffix(1);
    if (type == InitType::kPattern) {
      result.protocol = std::string(value);
    } else {
      auto canonical = canonicalize_protocol(value);
      if (!canonical) return std::unexpected(canonical.error());
      result.protocol = std::move(*canonical);
    }
  }
  const auto apply = [&](const std::optional<std::string>& value, std::optional<std::string>& out,
                         auto&& canonicalize) -> Result<> {
    if (!value) return {};
    if (type == InitType::kPattern) {
      out = *value;
      return {};
    }
    auto canonical = canonicalize(std::string_view(*value));
    if (!canonical) return std::unexpected(canonical.error());
    out = std::move(*canonical);
    return {};
  };
  const std::optional<std::string_view> protocol =
      result.protocol ? std::optional<std::string_view>(*result.protocol) : std::nullopt;
  if (auto r = apply(init.username, result.username, canonicalize_username); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = apply(init.password, result.password, canonicalize_password); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = apply(init.hostname, result.hostname,
                     [&](std::string_view v) { return canonicalize_hostname(v, protocol); });
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = apply(init.port, result.port,
                     [&](std::string_view v) { return canonicalize_port(v, protocol); });
      !r) {
    return std::unexpected(r.error());
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = base_string(base->path(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (type == InitType::kPattern) {
      result.pathname = std::move(pathname);
    } else {
      const bool special = !protocol || protocol->empty() || url::is_special_scheme(*protocol);
      auto canonical =
          special ? canonicalize_pathname(pathname) : canonicalize_opaque_pathname(pathname);
      if (!canonical) return std::unexpected(canonical.error());
      result.pathname = std::move(*canonical);
    }
  }
  const auto apply_stripped = [&](const std::optional<std::string>& value, char lead,
                                  std::optional<std::string>& out,
                                  auto&& canonicalize) -> Result<> {
    if (!value) return {};
    const std::string_view stripped = strip_leading(*value, lead);
    if (type == InitType::kPattern) {
      out = std::string(stripped);
      return {};
    }
    auto canonical = canonicalize(stripped);
    if (!canonical) return std::unexpected(canonical.error());
    out = std::move(*canonical);
    return {};
  };
  if (auto r = apply_stripped(init.search, '?', result.search, canonicalize_search); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = apply_stripped(init.hash, '#', result.hash, canonicalize_hash); !r) {
    return std::unexpected(r.error());
  }
  return result;
}

}  // namespace webshell::urlpattern
