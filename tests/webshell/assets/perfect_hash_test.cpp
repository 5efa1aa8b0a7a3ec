/*
 * Tests the build-time perfect hash builder. It checks that the builder reproduces the pages'
 * layout for the fixed key, and that each key, for many set sizes, finds itself in a
 * PerfectHashMap built from the layout. It also checks that output repeats exactly, that
 * duplicates are refused, and that empty input gives an empty layout.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/assetgen/perfect_hash_builder.h"

namespace assetgen {
namespace {

// The same key the embedded table's page maps use.
constexpr std::uint64_t kKey = 0xe207de9eb6020399ULL;

std::vector<std::string> numbered_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i) + ".js");
  return keys;
}

TEST(assets_perfect_hash_builder, ReproducesTheLayoutOfThePages) {
  const std::vector<std::string> pages = {"/index.html", "/offline.html", "/offline.js"};
  auto layout = build_perfect_hash(pages, kKey);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->hash_key, kKey);
  ASSERT_EQ(layout->displacements.size(), 1u);
  EXPECT_EQ(layout->displacements[0].d1, 0u);
  EXPECT_EQ(layout->displacements[0].d2, 0u);
  // key_at_slot maps each slot to an input index. Slots 0, 1 and 2 hold "/offline.html",
  // "/offline.js" and "/index.html", the order the embedded table lists.
  EXPECT_EQ(layout->key_at_slot, (std::vector<std::size_t>{1, 2, 0}));

  const std::vector<std::string> html = {"/index.html", "/offline.html"};
  auto html_layout = build_perfect_hash(html, kKey);
  ASSERT_TRUE(html_layout.has_value());
  ASSERT_EQ(html_layout->displacements.size(), 1u);
  // Without the script, the single displacement becomes d1 = 1 and the two keys swap slots.
  EXPECT_EQ(html_layout->displacements[0].d1, 1u);
  EXPECT_EQ(html_layout->displacements[0].d2, 0u);
  EXPECT_EQ(html_layout->key_at_slot, (std::vector<std::size_t>{1, 0}));
}

TEST(assets_perfect_hash_builder, EveryKeyFindsItselfForManySizes) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 17u, 64u, 300u}) {
    const auto keys = numbered_keys(n);
    auto layout = build_perfect_hash(keys, kKey);
    ASSERT_TRUE(layout.has_value()) << n;
    ASSERT_EQ(layout->key_at_slot.size(), n);
    // A set as large as n shows key_at_slot is a permutation, with no input placed twice.
    EXPECT_EQ(std::set<std::size_t>(layout->key_at_slot.begin(), layout->key_at_slot.end()).size(),
              n);
    std::vector<webshell::PerfectHashEntry<std::size_t>> entries;
    // Entries are laid out in slot order with each value being its input index, so find returning
    // i proves key i reached its own slot.
    for (std::size_t index : layout->key_at_slot) entries.push_back({keys[index], index});
    const webshell::PerfectHashMap<std::size_t> map{layout->hash_key, layout->displacements,
                                                    entries};
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t* found = map.find(keys[i]);
      ASSERT_NE(found, nullptr) << keys[i];
      EXPECT_EQ(*found, i);
    }
    EXPECT_EQ(map.find("/assets/absent.js"), nullptr);
  }
}

TEST(assets_perfect_hash_builder, IsDeterministic) {
  const auto keys = numbered_keys(40);
  auto a = build_perfect_hash(keys, kKey);
  auto b = build_perfect_hash(keys, kKey);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->key_at_slot, b->key_at_slot);
  ASSERT_EQ(a->displacements.size(), b->displacements.size());
  for (std::size_t i = 0; i < a->displacements.size(); ++i) {
    EXPECT_EQ(a->displacements[i].d1, b->displacements[i].d1);
    EXPECT_EQ(a->displacements[i].d2, b->displacements[i].d2);
  }
}

TEST(assets_perfect_hash_builder, RefusesDuplicatesAndHandlesNoKeys) {
  const std::vector<std::string> dup = {"/a.html", "/b.html", "/a.html"};
  EXPECT_FALSE(build_perfect_hash(dup, kKey).has_value());
  // No keys gives a layout with no displacements and no slots, not a failure.
  auto empty = build_perfect_hash({}, kKey);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->displacements.empty());
  EXPECT_TRUE(empty->key_at_slot.empty());
}

}  // namespace
}  // namespace assetgen
