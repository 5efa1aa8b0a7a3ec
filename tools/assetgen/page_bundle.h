// The pages folder compiled for the table: compressed documents, script hashes and the two
// perfect-hash layouts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/assetgen/perfect_hash_builder.h"
#include "webshell/base/result.h"

namespace assetgen {

struct PageFile {
  std::string key;    // "/offline.html"
  std::string bytes;  // the document as it lies in the folder
};

struct CompiledPage {
  std::string key;
  std::vector<std::uint8_t> stream;  // one Brotli stream
  std::size_t original_size = 0;
};

struct CompiledPages {
  PerfectHashLayout pages_layout;
  std::vector<CompiledPage> pages;         // in the order of the files given
  std::vector<std::string> script_hashes;  // one ScriptHash per script, in key order
  PerfectHashLayout page_hashes_layout;
  std::vector<std::string> html_keys;  // the keys that page_hashes_layout indexes
};

// "'sha256-" + Base64 (with padding) of the SHA-256 of the bytes + "'".
std::string script_hash(std::string_view bytes);

// The whole bytes as one Brotli stream; checked by decoding it again.
webshell::Result<std::vector<std::uint8_t>> brotli_compress(std::string_view bytes);

webshell::Result<CompiledPages> compile_pages(std::vector<PageFile> files,
                                              std::uint64_t first_hash_key);

}  // namespace assetgen
