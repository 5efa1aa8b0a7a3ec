// The build values: service address, update feed address and the update public key.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/contextgen/contextgen.h"
#include "webshell/url/url.h"

namespace contextgen {

namespace {

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    auto v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    // Each character adds 6 bits, and a byte is emitted whenever 8 or more are pending. Three
    // characters give 18 bits: two bytes, with 2 bits left over and dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
    }
  }
  return out;
}

// A minisign public-key file: an untrusted comment line, then the Base64 of "Ed", the 8-byte
// key id and the 32-byte Ed25519 key.
Result<void> check_minisign_public_key(std::string_view pubkey) {
  // There are two Base64 layers. The argument encodes the whole file, and the file's second line
  // encodes the key.
  auto file = base64_decode(pubkey);
  if (!file) return webshell::fail("update public key is not Base64");
  std::string text(file->begin(), file->end());
  const auto first_end = text.find('\n');
  if (!text.starts_with("untrusted comment: ") || first_end == std::string::npos) {
    return webshell::fail("update public key is not a minisign public-key file");
  }
  // Everything after the first newline is taken as the key line. Trailing CR and LF are stripped
  // so a final line ending does not break decoding.
  std::string_view line = std::string_view(text).substr(first_end + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto key = base64_decode(line);
  // The key is 2 + 8 + 32 = 42 bytes, and it must start with the "Ed" marker.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return webshell::fail("update public key holds no Ed25519 minisign key");
  }
  return {};
}

}  // namespace

Result<BuildValues> make_build_values(std::string_view service_url,
                                      std::string_view update_endpoint,
                                      std::string_view update_pubkey) {
  auto service = webshell::url::parse(service_url);
  if (!service)
    return webshell::fail("service address does not parse: " + std::string(service_url));
  // The service address may be http or https but needs a non-empty host. Its origin is stored in
  // BuildValues below.
  if ((service->scheme() != "https" && service->scheme() != "http") || !service->host() ||
      service->host()->empty()) {
    return webshell::fail("service address must be http(s) with a host: " +
                          std::string(service_url));
  }
  auto endpoint = webshell::url::parse(update_endpoint);
  // The update endpoint accepts only https, unlike the service address, and needs a host.
  if (!endpoint || endpoint->scheme() != "https" || !endpoint->host()) {
    return webshell::fail("update endpoint must be an https address: " +
                          std::string(update_endpoint));
  }
  if (auto key = check_minisign_public_key(update_pubkey); !key) {
    return std::unexpected(key.error());
  }
  return BuildValues{std::string(service_url), std::string(update_endpoint),
                     std::string(update_pubkey), service->origin()};
}

}  // namespace contextgen
