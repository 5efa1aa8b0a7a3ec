/*
 * Checks the SipHash functions against published and independently computed outputs, then the
 * perfect-hash lookup built on them. Every message is a counting byte run and every key is bytes
 * 00..0f, split into two little-endian words. Results are compared either as integers assembled
 * from libsodium's output bytes or as hex strings from le_hex, which list the bytes lowest first.
 * The lookup tests pin which slot each page path lands in for one hash key and displacement table,
 * and check that PerfectHashMap answers only for an exact stored key.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "webshell/assets/perfect_hash.h"
#include "webshell/assets/siphash.h"

namespace webshell {
namespace {

constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;  // key bytes 00..0f, little-endian
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

// Returns n bytes holding 0, 1, 2, ..., each index cut to 8 bits; counting_bytes(3) is {0, 1, 2}
// and n = 0 gives an empty vector.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

// Writes the eight bytes of v lowest byte first, two uppercase hex digits each, the order in which
// the expected outputs are printed; 0x0102 gives "0201000000000000".
std::string le_hex(std::uint64_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    const auto b = static_cast<unsigned>((v >> (8 * i)) & 0xff);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(assets_siphash, ReferenceVectorsOfSipHash24) {
  // From the SipHash paper: key 00..0f, messages 00..(n-1).
  EXPECT_EQ(siphash64(kRefK0, kRefK1, counting_bytes(0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash64(kRefK0, kRefK1, counting_bytes(15)), 0xa129ca6149be45e5ULL);
  const SipHash128 wide = siphash128(kRefK0, kRefK1, counting_bytes(0));
  EXPECT_EQ(le_hex(wide.lo) + le_hex(wide.hi), "A3817F04BA25A8E66DF67214C7550293");
}

// Lengths 0 to 63 meet each of the eight tail lengths (n mod 8) behind zero to seven full 8-byte
// blocks.
TEST(assets_siphash, SipHash24AgreesWithLibsodiumOnEveryTailLength) {
  ASSERT_GE(sodium_init(), 0);
  const std::vector<std::uint8_t> key = counting_bytes(16);
  for (std::size_t n = 0; n < 64; ++n) {
    const std::vector<std::uint8_t> m = counting_bytes(n);
    unsigned char narrow[crypto_shorthash_siphash24_BYTES];
    unsigned char wide[crypto_shorthash_siphashx24_BYTES];
    crypto_shorthash_siphash24(narrow, m.data(), m.size(), key.data());
    crypto_shorthash_siphashx24(wide, m.data(), m.size(), key.data());
    std::uint64_t expect64 = 0, expect_lo = 0, expect_hi = 0;
    // Reads libsodium's bytes as little-endian words: byte 0 ends up lowest, and bytes 8..15 of
    // the wide result form the high half.
    for (int i = 7; i >= 0; --i) {
      expect64 = (expect64 << 8) | narrow[i];
      expect_lo = (expect_lo << 8) | wide[i];
      expect_hi = (expect_hi << 8) | wide[8 + i];
    }
    EXPECT_EQ(siphash64(kRefK0, kRefK1, m), expect64) << n;
    EXPECT_EQ(siphash128(kRefK0, kRefK1, m), (SipHash128{expect_lo, expect_hi})) << n;
  }
}

TEST(assets_siphash, SipHash13Vectors) {
  // Computed independently (OpenSSL's SIPHASH MAC with c-rounds 1, d-rounds 3), key 00..0f,
  // messages 00..(n-1); output bytes as the MAC prints them.
  struct Case {
    std::size_t length;
    const char* out128;
    const char* out64;
  };
  const Case cases[] = {
      {0, "E77EBCB22788A5BEFD62DB6ADD303001", "DCC40F055801ACAB"},
      {1, "FC6F370460D3EDA85E0573CC2B2FF063", "93CA577DF39BF4C9"},
      {7, "1084B923F2AAE0C3A62F2EC80848AB77", "4011B19B987D92D3"},
      {8, "AA12FEE1D5E3DAB4724F16AB35F9C799", "8E9A298D11959036"},
      {15, "C17E5505B2BD526C2921CDEC1E7E0109", "5699512A6DD820D3"},
      {16, "D0A8D95715518EEBB513B0F83D9E1793", "668B907D1ADD4FCC"},
      {63, "4C5800E34EFE426F079F6B0AA75260AD", "A8B3BBB76290199D"},
  };
  for (const Case& c : cases) {
    const auto m = counting_bytes(c.length);
    const SipHash128 h = siphash128(kRefK0, kRefK1, m, SipRounds{1, 3});
    EXPECT_EQ(le_hex(h.lo) + le_hex(h.hi), c.out128) << c.length;
    EXPECT_EQ(le_hex(siphash64(kRefK0, kRefK1, m, SipRounds{1, 3})), c.out64) << c.length;
  }
}

TEST(assets_lookup, ThePagesFallIntoTheirSlots) {
  // The hash key and displacements the pages table is built with.
  constexpr std::uint64_t kKey = 0xe207de9eb6020399ULL;
  // One displacement per table: pages spreads three paths over slots 0..2, and page_hashes spreads
  // two paths over slots 0..1.
  const Displacement pages[] = {{0, 0}};
  const Displacement page_hashes[] = {{1, 0}};
  EXPECT_EQ(perfect_hash_slot(kKey, pages, 3, "/offline.html"), 0u);
  EXPECT_EQ(perfect_hash_slot(kKey, pages, 3, "/offline.js"), 1u);
  EXPECT_EQ(perfect_hash_slot(kKey, pages, 3, "/index.html"), 2u);
  EXPECT_EQ(perfect_hash_slot(kKey, page_hashes, 2, "/offline.html"), 0u);
  EXPECT_EQ(perfect_hash_slot(kKey, page_hashes, 2, "/index.html"), 1u);
  // Exact halves of the hash, also from OpenSSL's SIPHASH (c-rounds 1, d-rounds 3).
  const SipHash128 h = siphash13_128(0, kKey, "/offline.js");
  EXPECT_EQ(h, (SipHash128{0x5886416574938686ULL, 0xe0c76191df04c8c6ULL}));
}

TEST(assets_lookup, MapFindsOnlyExactKeys) {
  constexpr std::uint64_t kKey = 0xe207de9eb6020399ULL;
  const Displacement disps[] = {{0, 0}};
  const PerfectHashEntry<int> entries[] = {
      {"/offline.html", 10}, {"/offline.js", 11}, {"/index.html", 12}};
  const PerfectHashMap<int> map{kKey, disps, entries};
  ASSERT_NE(map.find("/offline.js"), nullptr);
  EXPECT_EQ(*map.find("/offline.js"), 11);
  EXPECT_EQ(*map.find("/index.html"), 12);
  // A case change, a missing or extra last character, the empty string and a missing leading slash
  // all miss, so landing in a slot alone is no match.
  for (const char* absent : {"/OFFLINE.JS", "/offline.j", "/offline.jss", "", "offline.js"}) {
    EXPECT_EQ(map.find(absent), nullptr) << absent;
  }
  // Twelve bytes, the stored key plus a trailing NUL; the miss shows the view's full length is
  // compared rather than stopping at the NUL.
  EXPECT_EQ(map.find(std::string_view("/index.html\0", 12)), nullptr);
  const PerfectHashMap<int> no_displacements{kKey, {}, entries};
  EXPECT_EQ(no_displacements.find("/offline.js"), nullptr);
}

}  // namespace
}  // namespace webshell
