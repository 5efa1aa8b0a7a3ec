// The table of embedded local pages: the documents of the pages folder, each stored as one
// Brotli stream in constant data, with the content-policy hashes the shell adds when it serves
// them. The build generates the table's data; the value only refers to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/assets/assets.h"
#include "webshell/assets/perfect_hash.h"

namespace corvale {

using StoredStream = std::span<const std::uint8_t>;
using PolicyHashList = std::span<const webshell::PolicyHash>;

class AssetTable final : public webshell::AssetSource {
 public:
  AssetTable(webshell::PerfectHashMap<StoredStream> pages_map, PolicyHashList script_hash_list,
             webshell::PerfectHashMap<PolicyHashList> page_hash_map)
      : pages(pages_map), script_hashes(script_hash_list), page_hashes(page_hash_map) {}

  // Asset key ("/offline.html") -> the document as one Brotli stream.
  webshell::PerfectHashMap<StoredStream> pages;
  // Added to the policy of every HTML page served.
  PolicyHashList script_hashes;
  // Asset key of an HTML page -> hashes for that page alone.
  webshell::PerfectHashMap<PolicyHashList> page_hashes;

  void prepare_assets(const webshell::ApplicationHandle& app) override;
  std::optional<std::string> find_asset(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_assets()
      const override;
  std::vector<webshell::PolicyHash> page_policy_hashes(std::string_view key) const override;
};

// Decodes one whole Brotli stream; nothing when it is damaged, truncated or followed by
// other bytes.
std::optional<std::string> decode_brotli_stream(StoredStream stream);

// The pages of this build's pages folder.
AssetTable embedded_asset_table();

}  // namespace corvale
