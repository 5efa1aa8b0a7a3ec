/*
 * Classifies ASCII bytes and converts text to and from percent-encoding. A table built at compile
 * time gives each ASCII byte one bit per encode set, so in_encode_set is a single shift and mask.
 * percent_encode_append walks the text byte by byte through that test and writes each member with
 * append_percent_byte. percent_decode reverses the escapes and needs no set.
 */
#include "webshell/url/text.h"

#include <array>
#include <cstdint>

namespace webshell::url::detail {

namespace {

// One bit per encode set for each ASCII byte; bytes >= 0x7F are in every set.
constexpr std::array<std::uint8_t, 128> kSetBits = [] {
  // Every bit starts at zero; a set's bit index is its enumerator value, so the seven sets use
  // bits 0 to 6.
  std::array<std::uint8_t, 128> bits{};
  auto add = [&](EncodeSet set, std::string_view chars) {
    for (char c : chars) bits[static_cast<unsigned char>(c)] |= 1u << static_cast<int>(set);
  };
  // Bytes 0x00 to 0x1F are put in every set from kC0Control through kComponent.
  for (int c = 0; c < 0x20; ++c)
    for (int s = 0; s <= static_cast<int>(EncodeSet::kComponent); ++s) bits[c] |= 1u << s;
  bits[0x7F] = 0xFF;
  add(EncodeSet::kFragment, " \"<>`");
  add(EncodeSet::kQuery, " \"#<>");
  add(EncodeSet::kSpecialQuery, " \"#<>'");
  add(EncodeSet::kPath, " \"#<>?^`{}");
  add(EncodeSet::kUserinfo, " \"#<>?^`{}/:;=@[\\]|");
  add(EncodeSet::kComponent, " \"#<>?^`{}/:;=@[\\]|$%&+,");
  return bits;
}();

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f'; e.g. 'C' (0x43) becomes 'c' and yields 12.
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // Bytes at or above 0x80 lie outside the 128-entry table and are always encoded.
  if (byte >= 0x80) return true;
  return (kSetBits[byte] >> static_cast<int>(set)) & 1u;
}

void append_percent_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  // The high nibble comes first, then the low one: byte 0xE9 gives "%E9".
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

void percent_encode_append(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set))
      append_percent_byte(out, b);
    else
      out.push_back(c);
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size ensures both digits exist, so "%4" at the end or "%zz" is copied unchanged;
    // e.g. "%41b" decodes to "Ab".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace webshell::url::detail
