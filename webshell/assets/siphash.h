// SipHash keyed hashing with 64- or 128-bit output and any number of compression and
// finalisation rounds. The embedded pages' lookup uses SipHash-1-3 with 128-bit output.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace webshell {

// The two 64-bit halves of a 128-bit output, in the order the algorithm produces them.
struct SipHash128 {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

struct SipRounds {
  int compression = 2;
  int finalization = 4;
};

std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
                        SipRounds rounds = {});
SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
                      SipRounds rounds = {});

// SipHash-1-3, 128-bit output, over the bytes of the text.
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view text);

}  // namespace webshell
