// Read side of the perfect-hash maps that hold the embedded pages: constant data generated at
// build time, looked up with one SipHash-1-3 of the key and one comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace webshell {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

template <class V>
struct PerfectHashEntry {
  std::string_view key;
  V value;
};

// What the lookup takes from the key's hash: g picks the displacement pair, f1 and f2 place the
// key with it.
struct PerfectHashParts {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

// SipHash-1-3 (128-bit output) of the key's bytes under k0 = 0, k1 = hash_key.
PerfectHashParts perfect_hash_parts(std::uint64_t hash_key, std::string_view key);

// (d2 + f1 * d1 + f2) modulo 2^32, then modulo the number of entries.
std::size_t displaced_slot(const PerfectHashParts& parts, const Displacement& d,
                           std::size_t entry_count);

// The slot that the key falls into, or nothing for a map without displacements or entries.
// The entry in that slot still has to be compared with the key.
std::optional<std::size_t> perfect_hash_slot(std::uint64_t hash_key,
                                             std::span<const Displacement> displacements,
                                             std::size_t entry_count, std::string_view key);

// Refers to constant data only; copying the map copies three references and a key.
template <class V>
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const PerfectHashEntry<V>> entries;  // in slot order

  const V* find(std::string_view key) const {
    const auto slot = perfect_hash_slot(hash_key, displacements, entries.size(), key);
    if (!slot || entries[*slot].key != key) return nullptr;
    return &entries[*slot].value;
  }
};

}  // namespace webshell
