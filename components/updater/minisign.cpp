// minisign signatures: "Ed" signs the bytes themselves, "ED" their BLAKE2b-512 digest; a
// global signature binds the trusted comment to the signature.
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "components/updater/update_component.h"

namespace webshell::components {
namespace {

// Any structural fault in a key or signature file reports this one text, whichever check fails.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The key ID follows the two-byte algorithm tag in both the decoded key line and the decoded
// signature line.
constexpr std::size_t kKeyIdBytes = 8;

// call_once runs sodium_init a single time even under concurrent callers and caches the result. A
// failed initialisation stays failed for the life of the process. Both 0 (first init) and 1
// (already initialised) count as ready.
bool sodium_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  return ok;
}

// Only space, tab, CR and LF are stripped, from both ends. The result is a view into the caller's
// buffer.
std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Standard alphabet; the trailing "=" may be left out.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Trimming comes before the "=" strip, so "QUI=\n" becomes "QUI". The no-padding variant used
  // below would reject any "=" left in.
  text = trim(text);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Each 4 characters give 3 bytes, and the extra 3 cover a final partial group. For example, 11
  // characters get 11/4*3+3 = 9 bytes of room and decode to 8.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // With no ignore set, whitespace inside the text fails the decode. The `end` check rejects a
  // decode that stopped early at a bad character instead of returning its prefix.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Splits on LF and drops one CR from each line's end. A final newline adds no empty line, but
// blank lines in the middle stay as empty entries. Empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return fail(std::string(kInvalidEncoding));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 2) return fail(std::string(kInvalidEncoding));
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) {
    return fail(std::string(kInvalidEncoding));
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("Unexpected signature algorithm");
  PublicKey key;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

Result<Signature> decode_signature(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return fail("the update signature is not valid Base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) {
    return fail(std::string(kInvalidEncoding));
  }
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return fail(std::string(kInvalidEncoding));
  }
  Signature sig;
  std::copy_n(raw->begin(), 2, sig.algorithm.begin());
  std::copy_n(raw->begin() + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, sig.signature.begin());
  // lines_of has already removed a trailing CR. Everything else after the prefix is kept verbatim,
  // because the global signature covers these exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), crypto_sign_BYTES, sig.global_signature.begin());
  return sig;
}

// The message handed over in pieces, in order; an error ends the verification.
using Pieces =
    std::function<Result<void>(const std::function<void(std::span<const std::uint8_t>)>&)>;

// Bytes are compared from the most significant (index 31) down, and the first difference decides.
// A scalar equal to L is refused.
bool is_canonical_scalar(const std::uint8_t* s) {
  // The group order L, little-endian; a canonical scalar is below it.
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                              0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;
}

// Ed25519 over a message that is hashed as it streams by: [S]B = R + [H(R || A || M)]A, with
// R and A whole points of the prime-order group and S canonical. Honest signatures always
// pass; nothing passes that the one-shot check refuses.
Result<bool> verify_ed25519_pieces(const std::array<std::uint8_t, crypto_sign_BYTES>& signature,
                                   const std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES>& key,
                                   const Pieces& pieces) {
  // R is the first 32 bytes of the signature and S the last 32.
  const std::uint8_t* r = signature.data();
  const std::uint8_t* s = signature.data() + 32;
  // The result is acted on only after the message has been fed. A read failure from `pieces` is
  // therefore reported as an error even when the signature is malformed.
  bool well_formed = is_canonical_scalar(s) && crypto_core_ed25519_is_valid_point(r) == 1 &&
                     crypto_core_ed25519_is_valid_point(key.data()) == 1;
  // H(R || A || M): R and the key go in before the message streams through the callback.
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, r, 32);
  crypto_hash_sha512_update(&state, key.data(), key.size());
  auto fed = pieces([&](std::span<const std::uint8_t> piece) {
    crypto_hash_sha512_update(&state, piece.data(), piece.size());
  });
  if (!fed) return std::unexpected(fed.error());
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> hash{};
  crypto_hash_sha512_final(&state, hash.data());
  if (!well_formed) return false;
  std::array<std::uint8_t, 32> k{}, sb{}, ka{}, sum{};
  // The 64-byte hash is reduced modulo L to the scalar k.
  crypto_core_ed25519_scalar_reduce(k.data(), hash.data());
  // The noclamp forms use S and k exactly as given. A failure from any of these calls is a failed
  // verification, not an error.
  if (crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) != 0 ||
      crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), key.data()) != 0 ||
      crypto_core_ed25519_add(sum.data(), r, ka.data()) != 0) {
    return false;
  }
  // A constant-time comparison of the encodings of [S]B and R + [k]A.
  return sodium_memcmp(sb.data(), sum.data(), sb.size()) == 0;
}

Result<void> verify_pieces(const Pieces& pieces, std::string_view pubkey_base64,
                           std::string_view signature_base64) {
  // Every libsodium call below depends on this initialisation.
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  auto key = decode_public_key(pubkey_base64);
  if (!key) return std::unexpected(key.error());
  auto sig = decode_signature(signature_base64);
  if (!sig) return std::unexpected(sig.error());
  // The key IDs are compared before the tag, so a signature by another key gets its own message.
  if (sig->key_id != key->key_id) {
    return fail("The signature was created with a different key than the one provided");
  }
  // With "ED", the signature is over the 64-byte BLAKE2b digest of the message. With "Ed", it is
  // over the message itself, checked by streaming through verify_ed25519_pieces.
  bool prehashed = sig->algorithm[0] == 'E' && sig->algorithm[1] == 'D';
  bool legacy = sig->algorithm[0] == 'E' && sig->algorithm[1] == 'd';
  if (!prehashed && !legacy) return fail("Unexpected signature algorithm");

  bool verified = false;
  if (prehashed) {
    crypto_generichash_state state;
    // Unkeyed BLAKE2b with the maximum, 64-byte, output.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto fed = pieces([&](std::span<const std::uint8_t> piece) {
      crypto_generichash_update(&state, piece.data(), piece.size());
    });
    if (!fed) return std::unexpected(fed.error());
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                           key->key.data()) == 0;
  } else {
    // A read error from `pieces` is passed on unchanged, while a bad signature becomes false.
    auto checked = verify_ed25519_pieces(sig->signature, key->key, pieces);
    if (!checked) return std::unexpected(checked.error());
    verified = *checked;
  }
  if (!verified) return fail("The signature verification failed");
  // The global signature is checked only after the main one passes. It covers the 64 signature
  // bytes followed by the trusted comment, so changing either one fails here.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                  global_message.size(), key->key.data()) != 0) {
    return fail("The signature verification failed");
  }
  return {};
}

}  // namespace

// The whole span is handed over as one piece.
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                             std::string_view signature_base64) {
  return verify_pieces(
      [data](const auto& take) -> Result<void> {
        take(data);
        return {};
      },
      pubkey_base64, signature_base64);
}

// pread uses its own offset, so reading starts at byte 0 whatever the descriptor's position, and
// that position is left unmoved.
Result<void> verify_minisign_file(int fd, std::string_view pubkey_base64,
                                  std::string_view signature_base64) {
  return verify_pieces(
      [fd](const auto& take) -> Result<void> {
        // Memory stays at one piece whatever the package's size.
        std::vector<std::uint8_t> buffer(1 << 20);
        off_t offset = 0;
        while (true) {
          ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
          // An interrupted read is retried at the same offset. Short reads are fine because the
          // offset advances by `n`, and 0 means end of file.
          if (n < 0 && errno == EINTR) continue;
          if (n < 0)
            return fail(std::string("failed to read the update package: ") + std::strerror(errno));
          if (n == 0) return {};
          take(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
          offset += n;
        }
      },
      pubkey_base64, signature_base64);
}

}  // namespace webshell::components
