/*
 * Tests signature checking of update packages and the download that relies on it. SignatureTest's
 * SetUp loads the fixture key, generates a second key under the test root, and signs one fixed
 * payload in both the prehashed and the legacy form, so every test starts from two valid
 * signatures over data_. The free helpers decode a Base64 signature file to text, read or replace
 * one newline-separated line, and encode it again, which lets the tests build corrupted signatures
 * one line at a time. DownloadTest serves packages from the FeedTest fixture's server_ and checks
 * that download_update returns the bytes when they verify, and otherwise reports status, signature
 * and time-out failures as text.
 */
#include <sodium.h>

#include <string>
#include <vector>

#include "feed_fixture.h"

namespace update_test {
namespace {

using webshell::updater::download_update;
using webshell::updater::verify_minisign;

// Copies each char of text into one byte, so a literal becomes the byte vector that the verifier
// and the downloader take.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string unbase64(const std::string& text) {
  // The buffer starts as long as the input because decoded Base64 is never longer than its text,
  // and it is trimmed afterwards to the length sodium_base642bin writes into len.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // A decode failure is recorded by EXPECT_EQ without ending the test.
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                              text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

// Replaces line `index` (0-based) of a minisign file given as Base64.
std::string with_line(const std::string& file_b64, std::size_t index, const std::string& line) {
  std::string text = unbase64(file_b64);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on '\n' only, so an empty line between two newlines stays as an empty entry, and a last
  // piece with no newline is added by the check after the loop.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  // at() throws std::out_of_range when the file has fewer than index + 1 lines.
  lines.at(index) = line;
  std::string joined;
  // Every line, the last one included, gets a newline, so the result always ends in one: "a\nb"
  // becomes {"a", "b"} and then "a\nb\n".
  for (const auto& l : lines) joined += l + "\n";
  return base64(joined);
}

std::string line_of(const std::string& file_b64, std::size_t index) {
  std::string text = unbase64(file_b64);
  std::size_t start = 0;
  // Skips index newlines, then reads up to the next newline or to the end of the text. For
  // example, index 1 of "u\nSIG\nt\n" gives start 2 and returns "SIG".
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Re-encodes the binary line of a signature with its bytes changed by `edit`.
template <class Edit>
std::string with_raw_signature(const std::string& sig_b64, Edit edit) {
  // The second line (index 1) holds the Base64 binary signature, which is decoded, edited in
  // place, encoded again and put back at the same index.
  std::string raw = unbase64(line_of(sig_b64, 1));
  edit(raw);
  return with_line(sig_b64, 1, base64(raw));
}

class SignatureTest : public IsolatedTest {
 protected:
  void SetUp() override {
    // ASSERT_TRUE inside SetUp stops the test before its body whenever a key or a signature can't
    // be made, so the members are used only after they are filled.
    IsolatedTest::SetUp();
    auto key = SigningKey::fixture();
    ASSERT_TRUE(key) << key.error().text;
    key_ = *key;
    // A second key generated under the isolated root supplies a public key and signatures that
    // don't belong to key_.
    auto other = SigningKey::generate(root() / "other-key");
    ASSERT_TRUE(other) << other.error().text;
    other_ = *other;
    data_ = bytes_of("the package bytes\n");
    // Both forms sign the same data_ with the same key, so every case can compare the two forms on
    // identical inputs.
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
  EXPECT_TRUE(verify_minisign(data_, key_.pubkey_base64, prehashed_));
  EXPECT_TRUE(verify_minisign(data_, key_.pubkey_base64, legacy_));
  // Padding and surrounding blanks of the Base64 texts do not matter.
  std::string unpadded = key_.pubkey_base64;
  while (unpadded.back() == '=') unpadded.pop_back();
  // One call combines all the changes: the key loses its padding and gains a leading blank and a
  // trailing newline, and the signature gains a trailing newline.
  EXPECT_TRUE(verify_minisign(data_, " " + unpadded + "\n", prehashed_ + "\n"));
}

TEST_F(SignatureTest, EveryFailureHasItsText) {
  // Index 2 is the trusted comment. Changing only its text must fail as a verification error, so
  // the signature covers that comment as well as the data.
  const std::string tampered_comment = with_line(prehashed_, 2, "trusted comment: evil");
  const std::string bad_algorithm =
      with_raw_signature(prehashed_, [](std::string& r) { r[1] = 'X'; });
  const std::string flipped_sig =
      with_raw_signature(prehashed_, [](std::string& r) { r[20] ^= 1; });
  // Signed with other_ while key_'s public key is offered, which is the reverse of the "other
  // public key" case.
  const std::string other_key_sig = *sign_bytes(other_, data_, root());
  std::vector<std::uint8_t> tampered = data_;
  // XOR with 0x20 changes the first byte from 't' (0x74) to 'T' (0x54), so the payload differs by
  // one bit.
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
  // Each case must fail with exactly its text. The encoding cases cover public keys that are
  // malformed, too short or only one line, and signature files that are malformed, empty or
  // missing the trusted comment prefix.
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
  // ASSERT_FALSE ends the test at the first case that verifies, and c.name labels the case in the
  // failure output.
  for (const Case& c : cases) {
    auto result = verify_minisign(c.data, c.pubkey, c.signature);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.error) << c.name;
  }
  // For text that isn't Base64 at all, the message only has to mention Base64 rather than match an
  // exact text.
  auto not_base64 = verify_minisign(data_, key_.pubkey_base64, "not base64 at all!");
  ASSERT_FALSE(not_base64);
  EXPECT_NE(not_base64.error().text.find("Base64"), std::string::npos);
}

TEST_F(SignatureTest, ArbitraryBytesNeverVerify) {
  // Random keys and signatures of every size: a clear error, never a crash, never success.
  std::vector<std::string> junk = {"", "=", "====", std::string(1, '\0'), std::string(5000, 'A')};
  // Each size adds two entries: the random bytes as Base64, and a four-line signature-shaped file
  // whose two binary lines are random, so parsing gets past the line-count checks.
  for (std::size_t n : {0u, 1u, 41u, 42u, 43u, 73u, 74u, 75u, 200u, 10000u}) {
    std::string random(n, '\0');
    randombytes_buf(random.data(), random.size());
    junk.push_back(base64(random));
    junk.push_back(base64("untrusted comment: x\n" + base64(random) + "\ntrusted comment: t\n" +
                          base64(random) + "\n"));
  }
  // Each junk string is tried once as the public key and once as the signature, with the other
  // argument left valid.
  for (const std::string& j : junk) {
    EXPECT_FALSE(verify_minisign(data_, j, prehashed_));
    EXPECT_FALSE(verify_minisign(data_, key_.pubkey_base64, j));
  }
}

class DownloadTest : public FeedTest {};

TEST_F(DownloadTest, VerifiedBytesStatusErrorsAndTimeOut) {
  auto key = SigningKey::fixture();
  ASSERT_TRUE(key);
  // The slow route sends 16384-byte chunks, and 300000 / 16384 ≈ 18.3 rounds up to 19 chunks.
  std::string package(300000, '\0');
  randombytes_buf(package.data(), package.size());
  auto bytes = bytes_of(package);
  auto sig = sign_bytes(*key, bytes, root());
  ASSERT_TRUE(sig);
  std::string tampered = package;
  // One flipped bit keeps the size and lets the download succeed, so only signature verification
  // can reject this package.
  tampered[1000] ^= 1;
  // /missing.tar.gz is never registered, and the test expects a 404 for it.
  server_->set_route("/pkg.tar.gz", {.body = package});
  server_->set_route("/tampered.tar.gz", {.body = tampered});
  server_->set_route("/slow.tar.gz",
                     {.body = package, .chunk_size = 16384, .chunk_delay_seconds = 0.2});

  webshell::updater::AvailableUpdate update;
  update.settings.pubkey = key->pubkey_base64;
  update.signature = *sig;
  // The same AvailableUpdate is reused for every request, and only url and, for the last request,
  // timeout change.
  update.timeout = std::chrono::seconds(5);

  update.url = server_->url("/pkg.tar.gz");
  auto good = download_update(update);
  ASSERT_TRUE(good) << good.error().text;
  EXPECT_EQ(*good, bytes);
  // requests() records what the server received. Its last entry is the request just made, and its
  // Accept and User-Agent headers are checked.
  auto seen = server_->requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().accept, "application/octet-stream");
  EXPECT_EQ(seen.back().user_agent, "webshell-updater-plugin/1.0");

  update.url = server_->url("/missing.tar.gz");
  auto missing = download_update(update);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Download request failed with status: 404 Not Found");

  update.url = server_->url("/tampered.tar.gz");
  auto bad = download_update(update);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "The signature verification failed");

  // 19 chunks 0.2 s apart need about 4 s; the limit covers the whole body.
  update.url = server_->url("/slow.tar.gz");
  update.timeout = std::chrono::milliseconds(1000);
  auto start = std::chrono::steady_clock::now();
  auto slow = download_update(update);
  ASSERT_FALSE(slow);
  // The 1000 ms limit applies to the whole transfer, so the call must give up well before the body
  // finishes. The 3 s bound leaves slack for scheduling.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(slow.error().text.find("timed out"), std::string::npos) << slow.error().text;
}

}  // namespace
}  // namespace update_test
