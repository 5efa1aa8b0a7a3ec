/*
 * Compiles page files into the data of the asset table. Each document becomes one Brotli stream
 * that is checked by decoding it again, each ".js" key adds a SHA-256 script hash, and each
 * ".html" key joins a second perfect-hash layout beside the layout of all keys. compile_pages
 * sorts the files by key first, so pages, script_hashes, html_keys and the indexes in both layouts
 * all follow key order, and key_at_slot of pages_layout indexes into pages.
 */
#include "tools/assetgen/page_bundle.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>

namespace assetgen {

std::string script_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The encoded-length macro counts the terminating NUL that sodium_bin2base64 writes, so
  // std::string(b64) stops at the end of the Base64 text.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

webshell::Result<std::vector<std::uint8_t>> brotli_compress(std::string_view bytes) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The buffer is Brotli's worst-case bound plus 16 bytes, and out_size tells the encoder how much
  // room it has.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), in, &out_size, out.data())) {
    return webshell::fail("brotli compression failed");
  }
  out.resize(out_size);
  // The check buffer is exactly the input size, so a stream that decodes to more bytes, fewer
  // bytes or different bytes is rejected.
  std::string check(bytes.size(), '\0');
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &check_size,
                              reinterpret_cast<std::uint8_t*>(check.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != bytes.size() || check != bytes) {
    return webshell::fail("brotli stream does not decode to its document");
  }
  return out;
}

webshell::Result<CompiledPages> compile_pages(std::vector<PageFile> files,
                                              std::uint64_t first_hash_key) {
  // libsodium must be initialised before crypto_hash_sha256 is used, and calling sodium_init a
  // second time does no harm.
  if (sodium_init() < 0) return webshell::fail("libsodium failed to initialise");
  std::sort(files.begin(), files.end(),
            [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
  CompiledPages out;
  std::vector<std::string> keys;
  for (const PageFile& f : files) {
    auto stream = brotli_compress(f.bytes);
    if (!stream) return webshell::fail(f.key + ": " + stream.error().text);
    out.pages.push_back(CompiledPage{f.key, std::move(*stream), f.bytes.size()});
    keys.push_back(f.key);
    if (f.key.ends_with(".js")) out.script_hashes.push_back(script_hash(f.bytes));
    if (f.key.ends_with(".html")) out.html_keys.push_back(f.key);
  }
  auto pages_layout = build_perfect_hash(keys, first_hash_key);
  if (!pages_layout) return std::unexpected(pages_layout.error());
  out.pages_layout = std::move(*pages_layout);
  // Both layouts start their search from the same first hash key, and this one indexes into
  // html_keys rather than pages.
  auto html_layout = build_perfect_hash(out.html_keys, first_hash_key);
  if (!html_layout) return std::unexpected(html_layout.error());
  out.page_hashes_layout = std::move(*html_layout);
  return out;
}

}  // namespace assetgen
