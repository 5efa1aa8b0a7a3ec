/*
 * Searches for a hash key, plus one displacement pair per bucket, that gives n keys exactly n
 * slots with one key in each. try_hash_key groups the keys into buckets of about five by their
 * part g, places the largest buckets first, and tries each pair (d1, d2) with both values below n.
 * build_perfect_hash rejects duplicate keys, then tries the first hash key and up to 4095 more
 * drawn from a splitmix64 sequence seeded with it.
 */
#include "tools/assetgen/perfect_hash_builder.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <string_view>

namespace assetgen {
namespace {

constexpr std::size_t kKeysPerBucket = 5;
constexpr int kMaxHashKeys = 4096;

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Places every bucket under one hash key, largest buckets first; nothing when some bucket finds
// no displacement pair that fits.
std::optional<PerfectHashLayout> try_hash_key(std::span<const std::string> keys,
                                              std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  // This is a ceiling division, so 12 keys give 3 buckets. Because occupant has n slots and every
  // key takes a distinct one, a successful search fills every slot, and the dereference of *o
  // below is always set.
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<webshell::PerfectHashParts> parts;
  parts.reserve(n);
  for (const std::string& k : keys) parts.push_back(webshell::perfect_hash_parts(hash_key, k));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[parts[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort is stable, so buckets of equal size keep index order, and the same keys always give
  // the same layout.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHashLayout layout;
  layout.hash_key = hash_key;
  layout.displacements.assign(bucket_count, webshell::Displacement{});
  std::vector<std::optional<std::size_t>> occupant(n);
  std::vector<std::size_t> tried;
  for (std::size_t b : order) {
    // Empty buckets keep the zero displacement that assign gave them.
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        const webshell::Displacement d{d1, d2};
        tried.clear();
        bool fits = true;
        for (std::size_t i : buckets[b]) {
          const std::size_t slot = webshell::displaced_slot(parts[i], d, n);
          // The tried list catches two keys of the same bucket landing on one slot, which the
          // occupant check alone would miss.
          if (occupant[slot] || std::find(tried.begin(), tried.end(), slot) != tried.end()) {
            fits = false;
            break;
          }
          tried.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < buckets[b].size(); ++j) occupant[tried[j]] = buckets[b][j];
        layout.displacements[b] = d;
        placed = true;
      }
    }
    // A single bucket that fits under no pair abandons this hash key entirely.
    if (!placed) return std::nullopt;
  }
  layout.key_at_slot.reserve(n);
  for (const auto& o : occupant) layout.key_at_slot.push_back(*o);
  return layout;
}

}  // namespace

webshell::Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys,
                                                       std::uint64_t first_hash_key) {
  const std::set<std::string_view> distinct(keys.begin(), keys.end());
  if (distinct.size() != keys.size()) return webshell::fail("duplicate key in perfect-hash map");
  // An empty key set skips the search and keeps the first hash key with no displacements and no
  // slots.
  if (keys.empty()) return PerfectHashLayout{first_hash_key, {}, {}};
  std::uint64_t state = first_hash_key;
  std::uint64_t hash_key = first_hash_key;
  for (int attempt = 0; attempt < kMaxHashKeys; ++attempt) {
    if (auto layout = try_hash_key(keys, hash_key)) return std::move(*layout);
    hash_key = splitmix64(state);
  }
  return webshell::fail("no perfect-hash layout found for " + std::to_string(keys.size()) +
                        " keys");
}

}  // namespace assetgen
