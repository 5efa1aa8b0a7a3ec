// Minisign keys and signatures: only the signed bytes verify. A key pair made at start signs
// the fuzzer's bytes (both algorithms), which must verify while any other bytes must not; and
// key and signature files made of the fuzzer's bytes never verify a message nobody signed.
#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "components/updater/update_component.h"
#include "fuzz/check.h"

namespace {

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
std::string base64(std::string_view text) {
  return base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct KeyPair {
  std::array<std::uint8_t, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  std::string pubkey_file_b64;

  KeyPair() {
    FUZZ_CHECK(sodium_init() >= 0, "libsodium does not start");
    crypto_sign_keypair(pk.data(), sk.data());
    std::vector<std::uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    pubkey_file_b64 =
        base64("untrusted comment: fuzz key\n" + base64(raw.data(), raw.size()) + "\n");
  }

  // A whole signature file, Base64-encoded as the feed carries it.
  std::string sign(std::span<const std::uint8_t> data, bool prehashed, std::string_view comment) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
      message = digest;
    }
    std::vector<std::uint8_t> raw = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    raw.insert(raw.end(), sig.begin(), sig.end());
    std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                         sk.data());
    return base64("untrusted comment: fuzz\n" + base64(raw.data(), raw.size()) +
                  "\ntrusted comment: " + std::string(comment) + "\n" +
                  base64(global.data(), global.size()) + "\n");
  }
};

KeyPair& keys() {
  static KeyPair k;
  return k;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using webshell::components::verify_minisign;
  FuzzedDataProvider in(data, size);
  KeyPair& k = keys();
  const int mode = in.ConsumeIntegralInRange(0, 2);
  if (mode == 0) {
    // Sign the bytes; they verify, and a flipped bit or an extra byte does not.
    const bool prehashed = in.ConsumeBool();
    const std::string comment = in.ConsumeRandomLengthString(64);
    std::string message = in.ConsumeRemainingBytesAsString();
    if (comment.find_first_of("\r\n") != std::string::npos) return 0;
    const std::string signature = k.sign(bytes(message), prehashed, comment);
    FUZZ_CHECK(verify_minisign(bytes(message), k.pubkey_file_b64, signature).has_value(),
               "the signed bytes do not verify");
    std::string longer = message + '\0';
    FUZZ_CHECK(!verify_minisign(bytes(longer), k.pubkey_file_b64, signature),
               "bytes with one more byte verify");
    if (!message.empty()) {
      message[message.size() / 2] ^= 1;
      FUZZ_CHECK(!verify_minisign(bytes(message), k.pubkey_file_b64, signature),
                 "bytes with one bit changed verify");
    }
    return 0;
  }
  // Key and signature files from the fuzzer: the message was never signed, so nothing verifies.
  const std::string unsigned_message = "never signed by anyone";
  std::string key_text = in.ConsumeRandomLengthString(512);
  std::string signature_text = in.ConsumeRemainingBytesAsString();
  if (mode == 1) {
    key_text = k.pubkey_file_b64;  // the real key, a made-up signature file
    signature_text = base64(signature_text);
  }
  FUZZ_CHECK(!verify_minisign(bytes(unsigned_message), key_text, signature_text),
             "made-up key or signature files verify an unsigned message");
  return 0;
}
