/*
 * Decodes, encodes, validates and repairs UTF-8 text. decode reads one code point and, for
 * ill-formed input, reports how many bytes make up the maximal ill-formed subpart. is_valid walks
 * the text with it, and repair uses the same lengths to put one U+FFFD in place of each such
 * subpart.
 */
#include "webshell/base/utf8.h"

namespace webshell::utf8 {

CodePoint decode(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(index);
  // ASCII is one byte and always well-formed.
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's range narrows for some leads (Table 3-7 of the Unicode Standard): that
  // excludes overlong forms, surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes 0x80 to 0xBF, leads 0xC0 and 0xC1, and 0xF5 to 0xFF are each one
    // ill-formed byte.
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Text ends inside the sequence: the i bytes read so far form the subpart, so "\xE2\x82" at
    // the end has length 2.
    if (index + i >= text.size()) return {0xFFFD, i, false};
    const unsigned char b = byte(index + i);
    // The offending byte is not counted, so it starts the next decode. "\xE0\x80" gives length 1
    // for E0, then 0x80 as a bad lead: two replacements.
    if (b < lo || b > hi) return {0xFFFD, i, false};
    // Only the first continuation byte has a narrowed range; later ones accept 0x80 to 0xBF.
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length};
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII bytes skip decode.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const CodePoint cp = decode(text, i);
    if (!cp.well_formed) return false;
    i += cp.length;
  }
  return true;
}

std::string repair(std::string_view text) {
  // Well-formed text is returned as a plain copy, without the byte-by-byte rebuild below.
  if (is_valid(text)) return std::string(text);
  std::string out;
  // One replacement is three bytes and may stand for a single input byte, so the output can be
  // longer than the input.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = decode(text, i);
    if (cp.well_formed) {
      out.append(text.substr(i, cp.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += cp.length;
  }
  return out;
}

}  // namespace webshell::utf8
