/*
 * Picks the content type of a served document. Bytes that open like HTML are typed as HTML unless
 * the name ends in .svg. Otherwise the text after the name's last dot is looked up in a fixed
 * table, with text/html as the fallback.
 */
#include "webshell/assets/content_type.h"

#include <array>
#include <utility>

namespace webshell {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char ascii_upper(char c) {
  // Subtracting 32 maps ASCII a-z onto A-Z; every other byte passes unchanged.
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is upper-cased, so every prefix passed here must already be upper case.
    if (ascii_upper(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool looks_like_html(std::string_view bytes) {
  static constexpr std::array<std::string_view, 17> kSignatures = {"<!DOCTYPE HTML",
                                                                   "<HTML",
                                                                   "<HEAD",
                                                                   "<SCRIPT",
                                                                   "<IFRAME",
                                                                   "<H1",
                                                                   "<DIV",
                                                                   "<FONT",
                                                                   "<TABLE",
                                                                   "<A",
                                                                   "<STYLE",
                                                                   "<TITLE",
                                                                   "<B",
                                                                   "<BODY",
                                                                   "<BR",
                                                                   "<P",
                                                                   "<!--"};
  std::size_t i = 0;
  while (i < bytes.size() && is_space(bytes[i])) ++i;
  const std::string_view rest = bytes.substr(i);
  for (std::string_view sig : kSignatures) {
    // A signature must be followed by a blank or '>'. So "<ABBR" and "<Bx" do not count, and input
    // that ends right after a signature is rejected.
    if (!starts_with_nocase(rest, sig) || rest.size() == sig.size()) continue;
    const char next = rest[sig.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

std::string_view local_content_type(std::string_view name, std::string_view bytes) {
  // Sniffing runs before the extension lookup, so HTML bytes stored as "page.txt" are served as
  // text/html. The .svg test keeps an SVG that opens with a comment typed by its extension.
  if (!name.ends_with(".svg") && looks_like_html(bytes)) return "text/html";
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},      {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},          {"json", "application/json"},
      {"svg", "image/svg+xml"},   {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},         {"webp", "image/webp"},
      {"ico", "image/x-icon"},    {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"txt", "text/plain"},      {"wasm", "application/wasm"},
  };
  const std::size_t dot = name.rfind('.');
  // The lookup is case-sensitive, so "logo.PNG" falls back to text/html, as does a name without a
  // dot.
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    for (const auto& [known, type] : kByExtension) {
      if (ext == known) return type;
    }
  }
  return "text/html";
}

}  // namespace webshell
