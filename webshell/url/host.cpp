/*
 * Parses and serialises hosts the way the URL Standard's host parser does. A bracketed input goes
 * through the IPv6 parser and comes back compressed in brackets. For an opaque host (the parser
 * passes is_opaque for non-special schemes), forbidden bytes fail and the rest is C0-control
 * percent-encoded. Any other input is percent-decoded, repaired to UTF-8, mapped by
 * domain_to_ascii, checked for forbidden domain bytes, and turned into dotted IPv4 when its last
 * label is a number.
 */
#include "webshell/url/host.h"

#include <array>
#include <cstdint>

#include "webshell/base/utf8.h"
#include "webshell/url/text.h"
#include "webshell/url/url.h"

namespace webshell::url::detail {

namespace {

// The forbidden host code points, tested byte by byte; '%' is not among them, so an opaque host
// keeps the percent escapes it already has.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  // Domains also forbid C0 controls, '%' and DEL; the check runs on domain_to_ascii's result, so a
  // '%2F' that decoding turned into '/' still fails.
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// An IPv4 number; values above 2^32 saturate, since anything that large fails anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A '0x' or '0X' prefix (OR with 0x20 lowercases the letter) selects hex, so '0x7f' gives 127;
  // otherwise a leading zero selects octal, so '010' gives 8, while a lone '0' stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // A bare '0x' counts as zero.
  if (input.empty()) return 0;
  // Saturating at 2^40 keeps value * 16 + 15 far below 2^64, so no digit count can overflow; every
  // value above 2^32 fails in parse_ipv4 anyway.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    const int d = hex_value(c);
    // hex_value reads any hex digit, so the radix limits it: '8' fails in octal and 'a' fails in
    // decimal.
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > kCap) value = kCap;
  }
  return value;
}

// Decides whether a host must be IPv4 rather than a domain, looking only at the last label after
// one trailing dot is dropped: '1.2.3.4.' checks '4'.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;  // the only part was empty
  }
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  // All digits counts even when too large, so 'a.999999999999' goes to parse_ipv4 and fails
  // instead of passing as a domain.
  if (all_digits) return true;
  // Otherwise the label must be a whole number in some radix: '0x1f' qualifies, 'foo' and '0xg' do
  // not.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // One trailing dot is allowed; the rest splits into at most four numbers, and an empty part, as
  // in '1..2', fails in parse_ipv4_number.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every number but the last is one byte; the last fills the bytes left, so it must stay below
  // 2^32 alone and below 2^8 as the fourth.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

// `at` yields -1 past the end, standing for EOF.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading colon must be doubled; setting compress advances piece_index, so '::' always stands
  // for at least one zero piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    // A ninth piece fails; since '::' skipped one, '1::2:3:4:5:6:7:8' fails here too.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A '.' means an embedded IPv4 address: the pointer rewinds to the piece's start, and its four
    // decimal numbers fill two pieces, so they must begin at piece 6 or earlier.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          // A number with a leading zero, such as '01', fails.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A ':' cannot end the address, as in '1::2:'; any other byte, including a fifth hex digit,
    // fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  // Pieces after '::' move to the end: '1::2' leaves 1 at index 0 and 2 at index 2 (compress 2,
  // piece_index 3), so one swap moves 2 to index 7.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  // best starts at 1 and the comparison is strict, so a lone zero is never compressed and a later
  // run of equal length loses.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  // ignore0 skips the rest of the compressed run; [1,0,0,0,0,0,0,2] becomes '[1::2]', and a run
  // ending at index 7 leaves '[1::]'.
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // A run at index 0 writes '::'; elsewhere one ':' suffices, since the previous piece already
      // wrote its own.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are dropped, but one digit is always written.
      if (digit || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
  std::string out;
  percent_encode_append(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // A bracketed host holds only an IPv6 address; the brackets are stripped before parsing and
  // written back by serialize_ipv6.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Opaque hosts are not percent-decoded.
  if (is_opaque) return parse_opaque_host(input);
  // Domains are decoded first, so '%41' counts as 'A'; decoding can form invalid UTF-8, which is
  // repaired before the lenient domain_to_ascii.
  const std::string decoded = percent_decode(input);
  const std::string domain = utf8::is_valid(decoded) ? decoded : utf8::repair(decoded);
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  // A numeric last label demands a whole IPv4 address: 'example.1' fails because 'example' is no
  // number.
  if (ends_in_a_number(*ascii)) {
    const auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return std::move(*ascii);
}

}  // namespace webshell::url::detail
