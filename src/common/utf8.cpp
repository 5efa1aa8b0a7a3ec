/*
 * Trims characters in is_white_space's set from both ends of UTF-8 text: from the front by
 * decoding one character at a time, from the back by stepping over continuation bytes to the last
 * character's start. An ill-formed or non-white-space character stops trimming on that side; the
 * result is a view into the input.
 */
#include "src/common/utf8.h"

#include <cstdint>

#include "webshell/base/utf8.h"

namespace corvale {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  // Leading characters.
  while (!text.empty()) {
    auto cp = webshell::utf8::decode(text, 0);
    if (!cp.well_formed || !is_white_space(cp.value)) break;
    text.remove_prefix(cp.length);
  }
  // Trailing characters: step back to the start of the last character.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    auto cp = webshell::utf8::decode(text, start);
    if (!cp.well_formed || !is_white_space(cp.value)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace corvale
