// Test support for the update component and the program's updater: an isolated process
// environment, a test CA made with openssl, an HTTPS feed server on 127.0.0.1, update bundles
// packed with tar and signatures made with the minisign command.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/base/json.h"
#include "webshell/base/result.h"

namespace update_test {

namespace fs = std::filesystem;
using webshell::Result;

// A fresh directory, removed with everything in it at the end of its life.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "corvale-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives the test process its own HOME, XDG_* and TMPDIR below one temporary directory.
// The variables are restored afterwards, so tests in one process do not see each other's.
class IsolatedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const fs::path& root() const { return root_->path(); }
  fs::path tmp() const { return root() / "tmp"; }

 private:
  std::unique_ptr<TempDir> root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

Result<std::vector<std::uint8_t>> read_file(const fs::path& path);
Result<void> write_file(const fs::path& path, std::string_view content, bool executable = false);
std::string base64(std::string_view bytes);
// Runs a program (no shell) with its output going to `output` when given; its exit status.
Result<int> run(const std::vector<std::string>& argv, std::string* output = nullptr);

// The python3 interpreter that the support uses.
std::string python3();

// A CA and a server certificate for 127.0.0.1 and localhost that it signed.
struct TestCa {
  fs::path ca_cert;
  fs::path server_cert;
  fs::path server_key;
  static Result<TestCa> create(const fs::path& dir);
};

// What the feed server answers for one path.
struct Route {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  double delay_seconds = 0;        // before the status line
  std::size_t chunk_size = 65536;  // the body is written in chunks of this size
  double chunk_delay_seconds = 0;  // pause after each chunk
  bool never_end = false;          // a chunked body that keeps coming
  fs::path body_path;              // when set, this file is the body (streamed, not copied)
  std::string location;            // a Location header, for redirects
};

struct SeenRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

// python3 http.server with TLS on an ephemeral port of 127.0.0.1.
class FeedServer {
 public:
  // Port 0: an ephemeral one; a fixed port serves builds whose feed address is built in.
  static Result<std::unique_ptr<FeedServer>> start(const TestCa& ca, const fs::path& work_dir,
                                                   std::uint16_t port = 0);
  // The same server speaking plain HTTP, as a place for redirects that must not be followed.
  static Result<std::unique_ptr<FeedServer>> start_plain(const fs::path& work_dir);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // Takes effect for the next request.
  void set_route(const std::string& path, const Route& route);
  std::string url(std::string_view path) const;
  std::uint16_t port() const { return port_; }
  std::vector<SeenRequest> requests() const;

 private:
  FeedServer() = default;
  static Result<std::unique_ptr<FeedServer>> launch(std::vector<std::string> argv,
                                                    const fs::path& work_dir);
  void write_routes() const;
  std::string scheme_ = "https";
  fs::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  webshell::Json routes_ = webshell::Json::object();
  int next_body_ = 0;
};

// A minisign key pair; the secret key has no password.
struct SigningKey {
  fs::path secret_key;
  fs::path public_key;
  std::string pubkey_base64;  // Base64 of the whole public-key file
  static Result<SigningKey> generate(const fs::path& dir);
  // The committed test key pair of tests/fixtures/update.
  static Result<SigningKey> fixture();
};

enum class SignatureKind { kPrehashed, kLegacy };

// Base64 of the whole minisign signature file of `file`.
Result<std::string> sign_file(const SigningKey& key, const fs::path& file,
                              SignatureKind kind = SignatureKind::kPrehashed,
                              std::string_view trusted_comment = "timestamp:0\tfile:update");
Result<std::string> sign_bytes(const SigningKey& key, std::span<const std::uint8_t> bytes,
                               const fs::path& work_dir,
                               SignatureKind kind = SignatureKind::kPrehashed);

struct BundleFile {
  std::string path;  // inside the bundle, e.g. "Contents/MacOS/x"
  std::string content;
  bool executable = false;
};

// A Contents/Info.plist naming the executable and the version.
std::string info_plist(const std::string& executable, const std::string& version);
// A bundle directory `parent`/`name` (e.g. "X.app") holding the files.
Result<fs::path> make_bundle(const fs::path& parent, const std::string& name,
                             const std::vector<BundleFile>& files);
// The typical bundle: Contents/MacOS/x (executable, printing `version`) and
// Contents/Info.plist naming x and `version`.
Result<fs::path> make_app_bundle(const fs::path& parent, const std::string& name,
                                 const std::string& version);
// tar.gz of `parent`/`top` with `top` as its single top-level directory.
Result<std::vector<std::uint8_t>> pack_tar_gz(const fs::path& parent, const std::string& top);
// The same written to `out`, for packages too large to hold in memory.
Result<void> pack_tar_gz_file(const fs::path& parent, const std::string& top, const fs::path& out);

}  // namespace update_test
