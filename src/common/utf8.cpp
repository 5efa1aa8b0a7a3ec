#include "src/common/utf8.h"

#include <cstdint>

namespace corvale {
namespace {

// Length of the well-formed sequence at the start of bytes, or, when it is ill-formed, the
// negative length of its maximal subpart (at least one byte), after Table 3-7 of the
// Unicode Standard.
int next_sequence(std::string_view bytes, char32_t* out) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t b0 = at(0);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  int length = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
    std::uint8_t b = at(static_cast<std::size_t>(i));
    std::uint8_t min = i == 1 ? lo : 0x80;
    std::uint8_t max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return -i;
    value = (value << 6) | (b & 0x3F);
  }
  *out = value;
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t c = 0;
    int n = next_sequence(bytes, &c);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t c = 0;
    int n = next_sequence(bytes, &c);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // Leading characters.
  while (!text.empty()) {
    char32_t c = 0;
    int n = next_sequence(text, &c);
    if (n <= 0 || !is_white_space(c)) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Trailing characters: step back to the start of the last character.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    int n = next_sequence(text.substr(start), &c);
    if (n <= 0 || !is_white_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace corvale
