// Build-time side of the perfect-hash maps: finds a hash key and displacement pairs that give
// every key a slot of its own under the lookup of webshell/assets/perfect_hash.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "webshell/assets/perfect_hash.h"
#include "webshell/base/result.h"

namespace assetgen {

struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<webshell::Displacement> displacements;
  std::vector<std::size_t> key_at_slot;  // index into the keys, one per slot
};

// Deterministic: the same keys and first hash key always give the same layout. The first hash
// key is tried first, then keys drawn from a fixed sequence seeded with it.
webshell::Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys,
                                                       std::uint64_t first_hash_key);

}  // namespace assetgen
