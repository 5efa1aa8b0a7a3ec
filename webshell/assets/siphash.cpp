/*
 * Implements SipHash with selectable round counts. absorb seeds the four-word state from the key,
 * folds in every full 8-byte little-endian block, then one final block holding the leftover bytes
 * and the length. The two public functions finish from that state. siphash128 finalises twice in a
 * row, producing lo and then hi from the same state, so the halves depend on that order.
 */
#include "webshell/assets/siphash.h"

#include <bit>

namespace webshell {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
};

// Assembles the word byte by byte, so the result is little-endian on any host and p needs no
// alignment.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Absorbs the message and its length block; `wide` selects the 128-bit variant's constants.
SipState absorb(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
                int c_rounds, bool wide) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // The 128-bit variant differs from the 64-bit one here and in the finalisation constants.
  if (wide) s.v1 ^= 0xee;
  // Rounds the size down to a multiple of 8: 13 bytes give one full block and 5 left over.
  const std::size_t whole = data.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le64(data.data() + i);
    s.v3 ^= m;
    s.rounds(c_rounds);
    s.v0 ^= m;
  }
  // Only the length's low byte enters, as the top byte; the leftover bytes fill the low bytes in
  // order. For 13 bytes that is 13 in byte 7 and data bytes 8 to 12 in bytes 0 to 4.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  }
  s.v3 ^= last;
  s.rounds(c_rounds);
  s.v0 ^= last;
  return s;
}

}  // namespace

std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
                        SipRounds rounds) {
  SipState s = absorb(k0, k1, data, rounds.compression, false);
  s.v2 ^= 0xff;
  s.rounds(rounds.finalization);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
                      SipRounds rounds) {
  SipState s = absorb(k0, k1, data, rounds.compression, true);
  SipHash128 out;
  s.v2 ^= 0xee;
  s.rounds(rounds.finalization);
  out.lo = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  // Finalises again from the state that produced lo.
  s.v1 ^= 0xdd;
  s.rounds(rounds.finalization);
  out.hi = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  return siphash128(k0, k1, bytes, SipRounds{1, 3});
}

}  // namespace webshell
