/*
 * Tests the embedded asset table: three documents under fixed keys in slot order, each stored
 * compressed and decoding back to its source-tree file. It checks that the policy script hash
 * equals a SHA-256 digest computed here with GLib. It also checks that damaged compressed streams
 * decode to nothing.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

#include "context/assets/asset_table.h"
#include "tests/webshell/assets/dist_files.h"

namespace corvale {
namespace {

using testing::read_dist_file;

// Builds the policy source form: 'sha256-' followed by the base64 digest and a closing quote. A
// 32-byte digest encodes to 44 characters, so the result is 8 + 44 + 1 = 53 characters long.
std::string sha256_script_hash(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  // length goes in as the buffer size and comes back as the digest size written.
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

TEST(assets_table, HoldsTheThreeDocumentsInSlotOrder) {
  const AssetTable table = embedded_asset_table();
  const auto listed = table.list_assets();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].first, "/offline.html");
  EXPECT_EQ(listed[1].first, "/offline.js");
  EXPECT_EQ(listed[2].first, "/index.html");
  EXPECT_EQ(table.pages.hash_key, 0xe207de9eb6020399ULL);
  EXPECT_EQ(table.page_hashes.hash_key, 0xe207de9eb6020399ULL);
  ASSERT_EQ(table.page_hashes.displacements.size(), 1u);
  EXPECT_EQ(table.page_hashes.displacements[0].d1, 1u);
  for (const auto& [key, stream] : listed) {
    // substr(1) drops the leading slash so the key becomes a file name in the pages folder.
    const std::string original = read_dist_file(std::string(key.substr(1)));
    ASSERT_FALSE(original.empty()) << key;
    EXPECT_LT(stream.size(), original.size()) << key << " is stored compressed";
    const auto decoded = table.find_asset(key);
    ASSERT_TRUE(decoded.has_value()) << key;
    EXPECT_EQ(*decoded, original) << key;
  }
  EXPECT_FALSE(table.find_asset("/missing.html").has_value());
  // Lookup is exact: a different case or a missing leading slash finds nothing.
  EXPECT_FALSE(table.find_asset("/Offline.html").has_value());
  EXPECT_FALSE(table.find_asset("offline.html").has_value());
}

TEST(assets_table, PolicyHashesAreTheScriptHashThenThePagesOwn) {
  const AssetTable table = embedded_asset_table();
  const std::string expected = sha256_script_hash(read_dist_file("offline.js"));
  ASSERT_EQ(table.script_hashes.size(), 1u);
  EXPECT_EQ(table.script_hashes[0].kind, webshell::PolicyHash::Kind::kScript);
  EXPECT_EQ(table.script_hashes[0].source, expected);
  EXPECT_EQ(expected.size(), 53u);
  // Every key, including one the table lacks, gets the same single script hash.
  for (const char* key : {"/offline.html", "/index.html", "/offline.js", "/nothing"}) {
    const auto hashes = table.page_policy_hashes(key);
    ASSERT_EQ(hashes.size(), 1u) << key;
    EXPECT_EQ(hashes[0].source, expected) << key;
  }
}

TEST(assets_table, DamagedStreamsCountAsAbsent) {
  const AssetTable real = embedded_asset_table();
  const StoredStream offline = *real.pages.find("/offline.html");
  std::vector<std::uint8_t> with_trailer(offline.begin(), offline.end());
  with_trailer.push_back(0);
  // A half stream, an empty stream and one with an extra zero byte are all rejected. The decoder
  // accepts only a complete stream with nothing after it.
  const std::vector<std::pair<const char*, StoredStream>> cases = {
      {"truncated", offline.first(offline.size() / 2)},
      {"empty", StoredStream{}},
      {"trailing byte", with_trailer},
  };
  for (const auto& [what, stream] : cases) {
    EXPECT_FALSE(decode_brotli_stream(stream).has_value()) << what;
  }
  EXPECT_TRUE(decode_brotli_stream(offline).has_value());
}

}  // namespace
}  // namespace corvale
