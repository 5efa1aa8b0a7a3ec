#include "webshell/url/text.h"

#include <array>
#include <cstdint>

namespace webshell::url::detail {

namespace {

// One bit per encode set for each ASCII byte; bytes >= 0x7F are in every set.
constexpr std::array<std::uint8_t, 128> kSetBits = [] {
  std::array<std::uint8_t, 128> bits{};
  auto add = [&](EncodeSet set, std::string_view chars) {
    for (char c : chars) bits[static_cast<unsigned char>(c)] |= 1u << static_cast<int>(set);
  };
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

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed; `consumed`
// receives the bytes that make up the maximal ill-formed subpart in that case.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& consumed) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return 0;
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed;
    const std::size_t n = utf8_sequence(text, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t consumed;
    const std::size_t n = utf8_sequence(text, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool in_encode_set(unsigned char byte, EncodeSet set) {
  if (byte >= 0x80) return true;
  return (kSetBits[byte] >> static_cast<int>(set)) & 1u;
}

void append_percent_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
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
