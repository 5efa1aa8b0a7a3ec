/*
 * Checks minisign verification and package download against real signatures made by the test
 * fixtures. verify_both sends every input through the in-memory and the file-descriptor entry
 * points and requires the same outcome and error text, so each case below covers both. Malformed
 * signatures are built by decoding the Base64 file text, replacing a line or the raw bytes of its
 * second line, and re-encoding it. SignatureTest signs one fixed text in both forms in SetUp and
 * also makes a second, unrelated key. DownloadTest uses the fixture's HTTP server to check the
 * downloaded bytes, the error texts, the time limit and where the package folder is placed.
 */
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "feed_fixture.h"

namespace update_test {
namespace {

using webshell::components::download_update;
using webshell::components::DownloadedPackage;
using webshell::components::verify_minisign;
using webshell::components::verify_minisign_file;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// pread at offset 0 reads the whole package no matter where the descriptor's position is. A short
// read fails the expectation.
std::vector<std::uint8_t> contents(const DownloadedPackage& package) {
  std::vector<std::uint8_t> out(package.size());
  EXPECT_EQ(pread(package.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// An open file holding `bytes`, closed with the object.
struct TempFile {
  explicit TempFile(std::span<const std::uint8_t> bytes) {
    char name[] = "/tmp/corvale-sig-XXXXXX";
    fd = mkstemp(name);
    // The name is removed at once, but the open descriptor keeps the data until the destructor
    // closes it, so nothing stays on disk.
    unlink(name);
    // After the write, the descriptor is positioned at the end of the data and is handed to the
    // file check that way.
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~TempFile() { close(fd); }
  int fd = -1;
};

// Both entry points, in memory and from a file; they must agree.
webshell::Result<void> verify_both(std::span<const std::uint8_t> data, std::string_view pubkey,
                                   std::string_view signature) {
  auto in_memory = verify_minisign(data, pubkey, signature);
  TempFile file(data);
  auto from_file = verify_minisign_file(file.fd, pubkey, signature);
  EXPECT_EQ(in_memory.has_value(), from_file.has_value());
  // Error texts are compared only when both checks fail. A split outcome is already caught by the
  // expectation above.
  if (!in_memory && !from_file) {
    EXPECT_EQ(in_memory.error().text, from_file.error().text);
  }
  return in_memory;
}

std::string unbase64(const std::string& text) {
  // Decoding only shrinks the text, so a buffer the size of the input is enough. The buffer is
  // then cut to the decoded length.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                              text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

// Replaces line `index` (0-based) of a minisign file given as Base64.
std::string with_line(const std::string& file_b64, std::size_t index, const std::string& line) {
  // Splits on '\n'. Text after the last newline is kept as a final line.
  std::string text = unbase64(file_b64);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  // at() throws if the file has fewer lines than index + 1.
  lines.at(index) = line;
  std::string joined;
  // Every rebuilt line ends in a newline, so "a\nb" comes back as "a\nb\n".
  for (const auto& l : lines) joined += l + "\n";
  return base64(joined);
}

std::string line_of(const std::string& file_b64, std::size_t index) {
  std::string text = unbase64(file_b64);
  std::size_t start = 0;
  // Skips past index newlines, so index 0 is the first line.
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  // When no newline follows, substr takes the rest of the text.
  return text.substr(start, text.find('\n', start) - start);
}

// Re-encodes the binary line of a signature with its bytes changed by `edit`.
template <class Edit>
std::string with_raw_signature(const std::string& sig_b64, Edit edit) {
  std::string raw = unbase64(line_of(sig_b64, 1));
  edit(raw);
  return with_line(sig_b64, 1, base64(raw));
}

class SignatureTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    auto key = SigningKey::fixture();
    ASSERT_TRUE(key) << key.error().text;
    key_ = *key;
    // The second key is used for the wrong-key cases.
    auto other = SigningKey::generate(root() / "other-key");
    ASSERT_TRUE(other) << other.error().text;
    other_ = *other;
    data_ = bytes_of("the package bytes\n");
    // Both forms sign the same data_, so each test can check either form against it.
    auto pre = sign_bytes(key_, data_, root(), SignatureKind::kPrehashed);
    auto legacy = sign_bytes(key_, data_, root(), SignatureKind::kLegacy);
    ASSERT_TRUE(pre && legacy);
    prehashed_ = *pre;
    legacy_ = *legacy;
  }
  SigningKey key_, other_;
  std::vector<std::uint8_t> data_;
  std::string prehashed_, legacy_;
};

TEST_F(SignatureTest, BothMinisignFormsVerify) {
  EXPECT_TRUE(verify_both(data_, key_.pubkey_base64, prehashed_));
  EXPECT_TRUE(verify_both(data_, key_.pubkey_base64, legacy_));
  // A file read in several pieces, in both forms.
  std::vector<std::uint8_t> large((3u << 20) + 12345);
  // 3 << 20 plus 12,345 is 3,158,073 bytes. The count is odd, so no power-of-two read size divides
  // it evenly.
  randombytes_buf(large.data(), large.size());
  for (SignatureKind kind : {SignatureKind::kPrehashed, SignatureKind::kLegacy}) {
    auto signature = sign_bytes(key_, large, root(), kind);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verify_both(large, key_.pubkey_base64, *signature));
    // Flips one bit at offset 2,097,153, well past the start of the data. It is flipped back at
    // the end of the iteration, so the next form signs clean data.
    large[(2u << 20) + 1] ^= 1;
    auto tampered = verify_both(large, key_.pubkey_base64, *signature);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().text, "The signature verification failed");
    large[(2u << 20) + 1] ^= 1;
  }
  // Padding and surrounding blanks of the Base64 texts do not matter.
  std::string unpadded = key_.pubkey_base64;
  while (unpadded.back() == '=') unpadded.pop_back();
  // Besides the missing padding, the key has a leading space and trailing newline, and the
  // signature has a trailing newline.
  EXPECT_TRUE(verify_minisign(data_, " " + unpadded + "\n", prehashed_ + "\n"));
}

TEST_F(SignatureTest, EveryFailureHasItsText) {
  const std::string tampered_comment = with_line(prehashed_, 2, "trusted comment: evil");
  const std::string bad_algorithm =
      with_raw_signature(prehashed_, [](std::string& r) { r[1] = 'X'; });
  const std::string flipped_sig =
      with_raw_signature(prehashed_, [](std::string& r) { r[20] ^= 1; });
  const std::string other_key_sig = *sign_bytes(other_, data_, root());
  std::vector<std::uint8_t> tampered = data_;
  // Flips bit 5 of the first byte, turning 't' (0x74) into 'T' (0x54).
  tampered[0] ^= 0x20;

  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
    std::string pubkey;
    std::string signature;
    std::string error;
  };
  const std::string kVerify = "The signature verification failed";
  const std::string kEncoding = "Invalid encoding in minisign data";
  const std::vector<Case> cases = {
      {"tampered package", tampered, key_.pubkey_base64, prehashed_, kVerify},
      {"tampered package legacy", tampered, key_.pubkey_base64, legacy_, kVerify},
      {"tampered trusted comment", data_, key_.pubkey_base64, tampered_comment, kVerify},
      {"flipped signature", data_, key_.pubkey_base64, flipped_sig, kVerify},
      {"other key", data_, key_.pubkey_base64, other_key_sig,
       "The signature was created with a different key than the one provided"},
      {"other public key", data_, other_.pubkey_base64, prehashed_,
       "The signature was created with a different key than the one provided"},
      {"algorithm", data_, key_.pubkey_base64, bad_algorithm, "Unexpected signature algorithm"},
      {"pubkey not base64", data_, "%%%", prehashed_, kEncoding},
      {"pubkey one line", data_, base64("untrusted comment: x"), prehashed_, kEncoding},
      {"pubkey short key", data_, base64("c\nRWQ9pmRaWN1YEu4f\n"), prehashed_, kEncoding},
      {"signature three lines", data_, key_.pubkey_base64,
       base64("untrusted comment: x\nRUQ=\ntrusted comment: y\n"), kEncoding},
      {"signature without trusted comment", data_, key_.pubkey_base64,
       with_line(prehashed_, 2, "comment: evil"), kEncoding},
      {"signature line not base64", data_, key_.pubkey_base64, with_line(prehashed_, 1, "@@@@"),
       kEncoding},
      {"global signature short", data_, key_.pubkey_base64, with_line(prehashed_, 3, "AAAA"),
       kEncoding},
      {"empty signature", data_, key_.pubkey_base64, "", kEncoding},
  };
  // Each case goes through both entry points, and the error texts must match exactly.
  for (const Case& c : cases) {
    auto result = verify_both(c.data, c.pubkey, c.signature);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.error) << c.name;
  }
  // This text is checked only in memory, and only for the substring "Base64".
  auto not_base64 = verify_minisign(data_, key_.pubkey_base64, "not base64 at all!");
  ASSERT_FALSE(not_base64);
  EXPECT_NE(not_base64.error().text.find("Base64"), std::string::npos);
}

TEST_F(SignatureTest, ArbitraryBytesNeverVerify) {
  // Random keys and signatures of every size: a clear error, never a crash, never success.
  std::vector<std::string> junk = {"", "=", "====", std::string(1, '\0'), std::string(5000, 'A')};
  // The sizes surround 42 = 2 + 8 + 32 (the public key blob) and 74 = 2 + 8 + 64 (the signature
  // blob), with one value below and one above each.
  for (std::size_t n : {0u, 1u, 41u, 42u, 43u, 73u, 74u, 75u, 200u, 10000u}) {
    std::string random(n, '\0');
    randombytes_buf(random.data(), random.size());
    junk.push_back(base64(random));
    // Wrapping random bytes in a complete comment layout lets parsing get as far as the decoded
    // blobs.
    junk.push_back(base64("untrusted comment: x\n" + base64(random) + "\ntrusted comment: t\n" +
                          base64(random) + "\n"));
  }
  for (const std::string& j : junk) {
    // Each junk text is tried as the public key and as the signature.
    EXPECT_FALSE(verify_minisign(data_, j, prehashed_));
    EXPECT_FALSE(verify_minisign(data_, key_.pubkey_base64, j));
  }
}

// The legacy form is checked as the package streams by; whatever libsodium's one-shot check
// decides for an Ed25519 signature, the streamed check decides the same.
TEST_F(SignatureTest, StreamedLegacyCheckAgreesWithTheOneShotCheck) {
  // Added to S byte by byte below, lowest byte first.
  constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                       0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                       0,    0,    0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0x10};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  // A fresh key pair lets the test build raw signatures and sign their global part itself.
  crypto_sign_keypair(pk.data(), sk.data());
  // The public key and the signature share this key id, so only the signature bytes decide the
  // result.
  const std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  auto as_text = [](const auto& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::string pubkey =
      base64("untrusted comment: k\n" + base64("Ed" + key_id + as_text(pk)) + "\n");
  // A minisign file around a raw signature, with a valid global signature over it.
  auto minisign_file = [&](const std::array<std::uint8_t, crypto_sign_BYTES>& sig) {
    // The global signature covers the raw signature followed by the trusted comment "t". It is
    // always valid, so only the edited raw signature can cause a failure.
    std::string global_message = as_text(sig) + "t";
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const std::uint8_t*>(global_message.data()),
                         global_message.size(), sk.data());
    // The "Ed" tag puts the file in the legacy form that is checked while the data streams by.
    return base64("untrusted comment: s\n" + base64("Ed" + key_id + as_text(sig)) +
                  "\ntrusted comment: t\n" + base64(as_text(global)) + "\n");
  };
  using Edit = std::function<void(std::array<std::uint8_t, crypto_sign_BYTES>&)>;
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"honest", [](auto&) {}},
      {"R flipped", [](auto& s) { s[3] ^= 0x10; }},
      {"S flipped", [](auto& s) { s[40] ^= 0x01; }},
      {"S plus the group order",
       [&](auto& s) {
         // Adds with a carry over S (bytes 32 to 63) and drops the final carry. For example, 0xF0
         // + 0xED = 0x1DD stores 0xDD and carries 1.
         unsigned carry = 0;
         for (int i = 0; i < 32; ++i) {
           unsigned sum = s[32 + i] + kOrder[i] + carry;
           s[32 + i] = static_cast<std::uint8_t>(sum);
           carry = sum >> 8;
         }
       }},
      {"S zero", [](auto& s) { std::fill(s.begin() + 32, s.end(), 0); }},
      {"R the neutral point",
       [](auto& s) {
         // R becomes byte 1 followed by 31 zero bytes.
         std::fill(s.begin(), s.begin() + 32, 0);
         s[0] = 1;
       }},
      {"R not a point", [](auto& s) { std::fill(s.begin(), s.begin() + 32, 0xff); }},
  };
  // The sizes are empty, one byte, 1,000 bytes and 1,048,579 bytes, so the last one spans several
  // reads.
  for (std::size_t size : {0u, 1u, 1000u, (1u << 20) + 3}) {
    std::vector<std::uint8_t> message(size);
    randombytes_buf(message.data(), message.size());
    std::array<std::uint8_t, crypto_sign_BYTES> honest{};
    crypto_sign_detached(honest.data(), nullptr, message.data(), message.size(), sk.data());
    for (const auto& [name, edit] : edits) {
      SCOPED_TRACE(name + " " + std::to_string(size));
      auto sig = honest;
      edit(sig);
      // libsodium's one-shot check is the reference. The next expectation makes sure every edit is
      // really rejected by it.
      const bool expected =
          crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pk.data()) == 0;
      EXPECT_EQ(expected, name == "honest");
      // The minisign result, from both entry points, must match the reference verdict.
      EXPECT_EQ(verify_both(message, pubkey, minisign_file(sig)).has_value(), expected);
    }
  }
}

class DownloadTest : public FeedTest {};

TEST_F(DownloadTest, VerifiedBytesStatusErrorsAndTimeOut) {
  auto key = SigningKey::fixture();
  ASSERT_TRUE(key);
  std::string package(300000, '\0');
  randombytes_buf(package.data(), package.size());
  auto bytes = bytes_of(package);
  auto sig = sign_bytes(*key, bytes, root());
  ASSERT_TRUE(sig);
  std::string tampered = package;
  // A single bit flip at offset 1000 leaves the size unchanged, so only the signature check can
  // reject the body.
  tampered[1000] ^= 1;
  server_->set_route("/pkg.tar.gz", {.body = package});
  server_->set_route("/tampered.tar.gz", {.body = tampered});
  server_->set_route("/slow.tar.gz",
                     {.body = package, .chunk_size = 16384, .chunk_delay_seconds = 0.2});

  webshell::components::AvailableUpdate update;
  update.settings.pubkey = key->pubkey_base64;
  update.signature = *sig;
  // Five seconds is ample for the fast routes; the slow route gets a tighter limit below.
  update.timeout = std::chrono::seconds(5);

  update.url = server_->url("/pkg.tar.gz");
  auto good = download_update(update);
  ASSERT_TRUE(good) << good.error().text;
  EXPECT_EQ(contents(*good), bytes);
  // Without a bundle to install into, the package waits in the temporary directory.
  EXPECT_EQ(good->folder().parent_path(), tmp());
  // The folder path is saved first, because the package is moved out and destroyed in the next
  // block.
  const fs::path folder = good->folder();
  { auto released = std::move(*good); }
  // Destroying the package deletes its folder.
  EXPECT_FALSE(fs::exists(folder));
  auto seen = server_->requests();
  ASSERT_FALSE(seen.empty());
  // The last request is the package download; its Accept and User-Agent headers are checked.
  EXPECT_EQ(seen.back().accept, "application/octet-stream");
  EXPECT_EQ(seen.back().user_agent, "webshell-updater-plugin/1.0");

  update.url = server_->url("/missing.tar.gz");
  auto missing = download_update(update);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Download request failed with status: 404 Not Found");

  update.url = server_->url("/tampered.tar.gz");
  auto bad = download_update(update);
  ASSERT_FALSE(bad);
  // The tampered body downloads in full and is rejected only by the signature check.
  EXPECT_EQ(bad.error().text, "The signature verification failed");

  // 19 chunks 0.2 s apart need about 4 s; the limit covers the whole body.
  update.url = server_->url("/slow.tar.gz");
  // One second is well under the roughly four seconds the whole body needs.
  update.timeout = std::chrono::milliseconds(1000);
  auto start = std::chrono::steady_clock::now();
  auto slow = download_update(update);
  ASSERT_FALSE(slow);
  // The three-second bound shows the download was cut off, not finished late.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(slow.error().text.find("timed out"), std::string::npos) << slow.error().text;
  // Nothing of the failed downloads stays on disk.
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(DownloadTest, PackageIsStoredBesideTheBundle) {
  auto key = SigningKey::fixture();
  ASSERT_TRUE(key);
  auto bundle = make_app_bundle(root() / "apps", "Corvale.app", "0.5.1");
  ASSERT_TRUE(bundle);
  std::string package(2u << 20, '\0');
  randombytes_buf(package.data(), package.size());
  auto sig = sign_bytes(*key, bytes_of(package), root());
  ASSERT_TRUE(sig);
  server_->set_route("/pkg.tar.gz", {.body = package});
  webshell::components::AvailableUpdate update;
  update.settings.pubkey = key->pubkey_base64;
  update.signature = *sig;
  update.url = server_->url("/pkg.tar.gz");
  // With an install location set, the folder goes in the bundle's parent directory under a hidden
  // name based on the bundle's name.
  update.install_location = *bundle;
  auto good = download_update(update);
  ASSERT_TRUE(good) << good.error().text;
  EXPECT_EQ(good->folder().parent_path(), root() / "apps");
  EXPECT_TRUE(good->folder().filename().string().starts_with(".Corvale.app.update-"));
  // The full 2 << 20 = 2,097,152 bytes are reported.
  EXPECT_EQ(good->size(), package.size());
  EXPECT_EQ(contents(*good), bytes_of(package));
}

}  // namespace
}  // namespace update_test
