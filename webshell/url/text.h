// Byte-level text helpers of the URL parser: code point classes and the percent-encode sets of
// the URL Standard (UTF-8 repair is webshell/base/utf8.h). The local scheme's request path
// decodes with the same functions.
#pragma once

#include <string>
#include <string_view>

namespace webshell::url::detail {

inline bool is_ascii_alpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_alnum(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
int hex_value(int c);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);
bool is_ascii(std::string_view text);

// The percent-encode sets; each includes the C0 control set (bytes < 0x20 and > 0x7E).
enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
};

bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends text to out, each byte of the set as %XX (upper-case hex). Text is UTF-8 already,
// so encoding its bytes is the standard's UTF-8 percent-encoding of its code points.
void percent_encode_append(std::string& out, std::string_view text, EncodeSet set);
std::string percent_decode(std::string_view text);
void append_percent_byte(std::string& out, unsigned char byte);

}  // namespace webshell::url::detail
