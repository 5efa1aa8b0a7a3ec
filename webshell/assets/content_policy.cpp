/*
 * Parses a content-security policy into directives in first-appearance order. It then fills the
 * page's nonce placeholders with random numbers and adds those nonces, the page's hashes and
 * 'self' to script-src and style-src. The directives are then written back out as a header value.
 * Nonces come from the caller's source; system_nonce draws them from getrandom.
 */
#include "webshell/assets/content_policy.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace webshell {
namespace {

bool is_blank(char c) {
  // A vertical tab is not a separator, so it stays inside a word.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<std::string> split_words(std::string_view piece) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < piece.size()) {
    while (i < piece.size() && is_blank(piece[i])) ++i;
    const std::size_t start = i;
    while (i < piece.size() && !is_blank(piece[i])) ++i;
    // Runs of blanks, including leading and trailing ones, produce no empty words.
    if (i > start) words.emplace_back(piece.substr(start, i - start));
  }
  return words;
}

PolicyDirective& directive_named(std::vector<PolicyDirective>& directives, std::string_view name) {
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const PolicyDirective& d) { return d.name == name; });
  // Names match exactly, case included. A new name is appended, which keeps the directives in
  // first-appearance order.
  if (it != directives.end()) return *it;
  directives.push_back(PolicyDirective{std::string(name), {}});
  return directives.back();
}

// Replaces every occurrence of the placeholder with a fresh nonce, in page order.
std::optional<std::vector<std::uint64_t>> fill_nonces(std::string& page,
                                                      std::string_view placeholder,
                                                      const NonceSource& next_nonce) {
  std::vector<std::uint64_t> nonces;
  std::size_t at = page.find(placeholder);
  while (at != std::string::npos) {
    const auto nonce = next_nonce();
    if (!nonce) return std::nullopt;
    const std::string text = std::to_string(*nonce);
    page.replace(at, placeholder.size(), text);
    nonces.push_back(*nonce);
    at = page.find(placeholder, at + text.size());
  }
  return nonces;
}

}  // namespace

std::vector<PolicyDirective> parse_content_policy(std::string_view policy) {
  std::vector<PolicyDirective> directives;
  std::size_t start = 0;
  // The <= also parses the piece after the last ';'. For an empty policy, the one piece is empty
  // and no directive results.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> words = split_words(policy.substr(start, end - start));
    if (!words.empty()) {
      PolicyDirective& d = directive_named(directives, words.front());
      // assign replaces earlier sources: "a x; a y" yields one directive a, in its first position,
      // with the single source y.
      d.sources.assign(std::make_move_iterator(words.begin() + 1),
                       std::make_move_iterator(words.end()));
    }
    start = end + 1;
  }
  return directives;
}

std::string serialize_content_policy(const std::vector<PolicyDirective>& directives) {
  std::string out;
  for (const PolicyDirective& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::optional<std::uint64_t> system_nonce() {
  std::uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t have = 0;
  while (have < sizeof value) {
    // Flags 0 read the kernel's random pool. Short reads are continued and an interrupted call is
    // retried; any other failure gives nothing.
    const ssize_t n = getrandom(out + have, sizeof value - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    have += static_cast<std::size_t>(n);
  }
  return value;
}

std::optional<std::string> complete_content_policy(std::string_view policy,
                                                   std::span<const PolicyHash> hashes,
                                                   std::string& page,
                                                   const NonceSource& next_nonce) {
  struct Target {
    std::string_view directive;
    std::string_view placeholder;
    PolicyHash::Kind kind;
  };
  static constexpr Target kTargets[] = {
      {"script-src", kScriptNoncePlaceholder, PolicyHash::Kind::kScript},
      {"style-src", kStyleNoncePlaceholder, PolicyHash::Kind::kStyle},
  };
  std::vector<PolicyDirective> directives = parse_content_policy(policy);
  for (const Target& t : kTargets) {
    const auto nonces = fill_nonces(page, t.placeholder, next_nonce);
    // When a draw fails, the page may already hold nonces for earlier placeholders.
    if (!nonces) return std::nullopt;
    const bool has_hashes = std::any_of(hashes.begin(), hashes.end(),
                                        [&](const PolicyHash& h) { return h.kind == t.kind; });
    // A kind with neither nonces nor hashes leaves its directive as the policy gave it, or absent.
    if (nonces->empty() && !has_hashes) continue;
    PolicyDirective& d = directive_named(directives, t.directive);
    if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end()) {
      // 'self' is added at most once. Nonces and hashes are appended after it without a check for
      // duplicates.
      d.sources.emplace_back("'self'");
    }
    // Example: the policy "default-src 'none'" with one script placeholder and a drawn nonce of 42
    // gives "default-src 'none'; script-src 'self' 'nonce-42'".
    for (std::uint64_t n : *nonces) d.sources.push_back("'nonce-" + std::to_string(n) + "'");
    for (const PolicyHash& h : hashes) {
      if (h.kind == t.kind) d.sources.emplace_back(h.source);
    }
  }
  return serialize_content_policy(directives);
}

}  // namespace webshell
