/*
 * Decodes the Brotli pages of the embedded table and lists them, and joins the shared and per-page
 * content-policy hashes for a page. find_asset looks a key up in the perfect-hash map and passes
 * the stored stream to decode_brotli_stream, which decodes it afresh on every call. list_assets
 * hands out the stored compressed bytes as they are, without decoding them.
 */
#include "context/assets/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace corvale {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::string> decode_brotli_stream(StoredStream stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  // The output starts at the compressed size and grows as the decoder asks for more.
  std::string out(stream.size(), '\0');
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t produced = 0;
  for (;;) {
    std::size_t available_out = out.size() - produced;
    // The pointer is recomputed on every pass because the resize below may move the string's
    // buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out started as out.size() - produced, so what is left unused gives the new total.
    produced = out.size() - available_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the stream
      out.resize(produced);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // The buffer doubles, with 256 as the floor; a 100-byte stream grows to 200, then 400. An
      // empty stream starts at 0 and goes straight to 256.
      out.resize(std::max<std::size_t>(out.size() * 2, 256));
      continue;
    }
    return std::nullopt;  // damaged, or truncated (needs more input than there is)
  }
}

void AssetTable::prepare_assets(const webshell::ApplicationHandle& /*app*/) {}

std::optional<std::string> AssetTable::find_asset(std::string_view key) const {
  const StoredStream* stream = pages.find(key);
  if (!stream) return std::nullopt;
  return decode_brotli_stream(*stream);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetTable::list_assets()
    const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(pages.entries.size());
  for (const auto& entry : pages.entries) out.emplace_back(entry.key, entry.value);
  return out;
}

// The shared script hashes come first, then the page's own. A key with no entry of its own gets
// only the shared list.
std::vector<webshell::PolicyHash> AssetTable::page_policy_hashes(std::string_view key) const {
  std::vector<webshell::PolicyHash> out(script_hashes.begin(), script_hashes.end());
  if (const PolicyHashList* own = page_hashes.find(key))
    out.insert(out.end(), own->begin(), own->end());
  return out;
}

}  // namespace corvale
