/*
 * Finds the one slot of a build-time perfect-hash table that a key can occupy. One SipHash-1-3 of
 * the key yields three 32-bit parts: g picks a displacement pair, and f1 and f2 combined with that
 * pair give the slot modulo the entry count.
 */
#include "webshell/assets/perfect_hash.h"

#include "webshell/assets/siphash.h"

namespace webshell {

PerfectHashParts perfect_hash_parts(std::uint64_t hash_key, std::string_view key) {
  const SipHash128 h = siphash13_128(0, hash_key, key);
  // g is the upper half of lo, f1 its lower half, and f2 the lower half of hi; the upper half of
  // hi is not used.
  return PerfectHashParts{static_cast<std::uint32_t>(h.lo >> 32), static_cast<std::uint32_t>(h.lo),
                          static_cast<std::uint32_t>(h.hi)};
}

std::size_t displaced_slot(const PerfectHashParts& parts, const Displacement& d,
                           std::size_t entry_count) {
  const std::uint32_t mixed = d.d2 + parts.f1 * d.d1 + parts.f2;  // wraps modulo 2^32
  return mixed % entry_count;
}

std::optional<std::size_t> perfect_hash_slot(std::uint64_t hash_key,
                                             std::span<const Displacement> displacements,
                                             std::size_t entry_count, std::string_view key) {
  // Keeps the two modulo operations below from dividing by zero.
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  const PerfectHashParts parts = perfect_hash_parts(hash_key, key);
  return displaced_slot(parts, displacements[parts.g % displacements.size()], entry_count);
}

}  // namespace webshell
