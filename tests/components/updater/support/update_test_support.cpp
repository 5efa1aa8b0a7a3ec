/*
 * Helpers for updater tests that run external programs and keep their state in temporary
 * directories. Child processes start through posix_spawnp with stdin on /dev/null and stdout, and
 * optionally stderr, either sent to a pipe or discarded; run collects the pipe, wait_for reaps the
 * child, and must_run turns a nonzero status into an error carrying the output. IsolatedTest
 * points HOME, the XDG variables and TMPDIR into a fresh TempDir for each test and restores them
 * in TearDown. TestCa, SigningKey and the packing helpers shell out to openssl, minisign and tar.
 * FeedServer starts a python3 server, steers it through a routes.json it rewrites on every
 * set_route, and reads back its request log.
 */
#include "update_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp so children inherit the variables IsolatedTest has set.
extern char** environ;

namespace update_test {
namespace {

// Bounds the wait for the feed server's port line.
constexpr int kServerStartMillis = 15000;

// Owns one descriptor and closes it at scope exit; -1 means none. Code that closes the descriptor
// by hand sets fd to -1 so it is not closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Starts argv[0], searched on PATH; argv must not be empty. stdin always reads /dev/null; with
// stdout_fd >= 0 stdout goes there, and stderr too when merge_stderr, otherwise each goes to
// /dev/null. The pid must later be reaped with wait_for.
Result<pid_t> spawn(const std::vector<std::string>& argv, int stdout_fd, bool merge_stderr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    // The pipe is O_CLOEXEC, but dup2 gives descriptor 1 without that flag, so the child keeps it
    // while the original closes on exec.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (merge_stderr && stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(err).
  if (err != 0) return webshell::fail("cannot run " + argv[0] + ": " + std::strerror(err));
  return pid;
}

// Blocks until the child ends, retrying waitpid after a signal interrupts it. A killed child gives
// 128 plus the signal number, as shells report it; SIGTERM (15) gives 143.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A spawn failure is passed on unchanged; a nonzero exit becomes an error with the status and the
// combined stdout and stderr, e.g. "tar failed (2): ...".
Result<void> must_run(const std::vector<std::string>& argv) {
  std::string output;
  auto status = run(argv, &output);
  if (!status) return std::unexpected(status.error());
  if (*status != 0) {
    return webshell::fail(argv[0] + " failed (" + std::to_string(*status) + "): " + output);
  }
  return {};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The pattern is TMPDIR/prefixXXXXXX, or /tmp when TMPDIR is unset or empty; mkdtemp replaces the
// Xs inside pattern's own buffer, so pattern then names the new directory.
TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") /
                         (std::string(prefix) + "XXXXXX"))
                            .string();
  if (mkdtemp(pattern.data()) == nullptr) {
    // Carrying on would write below the working directory.
    std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  // canonical follows symlinks in the base, so path_ is the resolved absolute path.
  path_ = fs::canonical(pattern);
}

// Every error lands in ec and is ignored, so the destructor never throws; iteration stops at the
// first error. Symlinks to directories are skipped so nothing outside the tree has its permissions
// changed.
TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests make folders read-only; give the owner back the right to clean up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The iterator does not visit the root itself, so it gets its write and search bits here before
  // removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Each variable is saved, with nullopt when unset so TearDown unsets it again. PATH is saved but
// not set here; TearDown still restores it, undoing any change a test makes.
void IsolatedTest::SetUp() {
  for (const char* name :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
        "XDG_RUNTIME_DIR", "TMPDIR", "SSL_CERT_FILE", "NO_PROXY", "no_proxy", "PATH"}) {
    const char* value = std::getenv(name);
    saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // TempDir reads TMPDIR now, before it is overridden below, so the root lands in the caller's
  // temp directory.
  root_ = std::make_unique<TempDir>();
  // A fatal assertion returns from SetUp, and gtest then does not run the test body.
  ASSERT_FALSE(root().empty()) << "no temporary directory";
  for (const char* dir : {"home", "data", "config", "cache", "state", "runtime", "tmp"}) {
    fs::create_directories(root() / dir);
  }
  setenv("HOME", (root() / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root() / "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (root() / "state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root() / "runtime").c_str(), 1);
  // Any TempDir made during the test is created under root/tmp.
  setenv("TMPDIR", tmp().c_str(), 1);
  unsetenv("SSL_CERT_FILE");
  // Loopback requests never go through a proxy of the machine.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
}

// Variables are put back first and the root is removed last, once HOME and the rest no longer
// point into it.
void IsolatedTest::TearDown() {
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  saved_env_.clear();
  root_.reset();
}

// Binary mode keeps bytes as they are; the only reported failure is a file that cannot be opened.
Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return webshell::fail("cannot read " + path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Missing parents are created, an existing file is truncated, and the mode is set to 0755 or 0644
// afterwards whatever the umask. The fs calls throw on failure instead of returning an error.
Result<void> write_file(const fs::path& path, std::string_view content, bool executable) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // close flushes, so a failed flush shows in the stream state checked here.
  if (!out) return webshell::fail("cannot write " + path.string());
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
  return {};
}

// Padded standard base64. ENCODED_LEN counts the NUL that libsodium writes, which the resize
// drops; 3 input bytes give length 5, then 4 characters.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Without output, pipe_fds stay -1 and spawn discards both streams. The parent's write end must be
// closed before reading, or read never reaches end of file while the parent itself holds it open.
Result<int> run(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2] = {-1, -1};
  if (output != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return webshell::fail(std::string("pipe: ") + std::strerror(errno));
  }
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};
  auto pid = spawn(argv, write_end.fd, true);
  if (!pid) return std::unexpected(pid.error());
  close(write_end.fd);
  write_end.fd = -1;
  if (output != nullptr) {
    char buffer[4096];
    ssize_t n;
    // Reads until end of file, retrying on EINTR; any other error ends the loop. Reading
    // everything before waitpid keeps a child with much output from blocking on a full pipe.
    while ((n = read(read_end.fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) output->append(buffer, static_cast<std::size_t>(n));
    }
  }
  return wait_for(*pid);
}

std::string python3() {
  return CORVALE_TEST_PYTHON3;
}

// Three openssl steps run in order: a self-signed P-256 CA, a server key and request, then the
// server certificate signed by that CA with the server.ext extensions. Both certificates last two
// days; ca.key, server.csr and the serial file stay in dir. The first failing step stops the rest.
Result<TestCa> TestCa::create(const fs::path& dir) {
  fs::create_directories(dir);
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::string ca_key = (dir / "ca.key").string();
  const std::string csr = (dir / "server.csr").string();
  const std::string ext = (dir / "server.ext").string();
  auto written = write_file(ext,
                            "basicConstraints=CA:FALSE\n"
                            "keyUsage=digitalSignature,keyEncipherment\n"
                            "extendedKeyUsage=serverAuth\n"
                            "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  if (!written) return std::unexpected(written.error());
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:P-256",
       "-nodes",
       "-keyout",
       ca_key,
       "-out",
       ca.ca_cert.string(),
       "-days",
       "2",
       "-subj",
       "/CN=Corvale Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", ca.server_key.string(), "-out", csr, "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", ca.ca_cert.string(), "-CAkey", ca_key,
       "-CAcreateserial", "-out", ca.server_cert.string(), "-days", "2", "-extfile", ext},
  };
  for (const auto& step : steps) {
    if (auto ok = must_run(step); !ok) return std::unexpected(ok.error());
  }
  return ca;
}

// Port 0 lets the server pick one; launch reads the real port back.
Result<std::unique_ptr<FeedServer>> FeedServer::start(const TestCa& ca, const fs::path& work_dir,
                                                      std::uint16_t port) {
  return launch({"--cert", ca.server_cert.string(), "--key", ca.server_key.string(), "--port",
                 std::to_string(port)},
                work_dir);
}

// Only scheme_ differs from start, and url() uses it.
Result<std::unique_ptr<FeedServer>> FeedServer::start_plain(const fs::path& work_dir) {
  auto server = launch({"--plain"}, work_dir);
  if (server) (*server)->scheme_ = "http";
  return server;
}

// routes.json is written, an empty object at first, before the server starts. The final argv is
// python3, the server script, --routes and --log, then the caller's flags. Only stdout is piped;
// stderr is discarded.
Result<std::unique_ptr<FeedServer>> FeedServer::launch(std::vector<std::string> argv,
                                                       const fs::path& work_dir) {
  std::unique_ptr<FeedServer> server(new FeedServer());
  server->dir_ = work_dir;
  fs::create_directories(work_dir / "bodies");
  server->write_routes();
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return webshell::fail("pipe failed");
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};
  argv.insert(argv.begin(),
              {CORVALE_TEST_PYTHON3, CORVALE_UPDATE_FEED_SERVER, "--routes",
               (work_dir / "routes.json").string(), "--log", (work_dir / "requests.log").string()});
  // From here the FeedServer owns pid_, so any later failure return still kills and reaps the
  // child in the destructor.
  auto pid = spawn(argv, write_end.fd, false);
  if (!pid) return std::unexpected(pid.error());
  server->pid_ = *pid;
  close(write_end.fd);
  write_end.fd = -1;

  // Reads until a full line arrives on stdout; the line begins with the port number. Each poll
  // waits only for what is left of the 15-second budget; timeout or poll error fails, and end of
  // file means the server exited first.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartMillis);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{read_end.fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      return webshell::fail("the feed server did not start in time");
    }
    char c[64];
    ssize_t n = read(read_end.fd, c, sizeof c);
    if (n <= 0) return webshell::fail("the feed server ended before it listened");
    line.append(c, static_cast<std::size_t>(n));
  }
  // stoi takes the leading digits and ignores the newline after them, so "43117\n" gives 43117.
  server->port_ = static_cast<std::uint16_t>(std::stoi(line));
  return server;
}

// pid_ stays -1 when spawning failed, so no signal is sent then; otherwise the server is
// terminated and reaped.
FeedServer::~FeedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_for(pid_);
  }
}

// Writing to a temporary name and renaming over routes.json means a reader sees either the old
// file or the new one, never a half-written one, since rename replaces within one filesystem in
// one step.
void FeedServer::write_routes() const {
  const fs::path tmp = dir_ / "routes.json.tmp";
  (void)write_file(tmp, routes_.dump());
  fs::rename(tmp, dir_ / "routes.json");
}

// Without body_path, the body goes to bodies/N, N counting from 0 per server, so earlier body
// files stay in place. Setting the same path again replaces its entry, and the whole table is
// rewritten each time.
void FeedServer::set_route(const std::string& path, const Route& route) {
  fs::path body = route.body_path;
  if (body.empty()) {
    body = dir_ / "bodies" / std::to_string(next_body_++);
    (void)write_file(body, route.body);
  }
  routes_[path] = {{"status", route.status},
                   {"location", route.location},
                   {"body_file", body.string()},
                   {"content_type", route.content_type},
                   {"delay", route.delay_seconds},
                   {"chunk_size", route.chunk_size},
                   {"chunk_delay", route.chunk_delay_seconds},
                   {"never_end", route.never_end}};
  write_routes();
}

std::string FeedServer::url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The log is read at call time. Each line is parsed without exceptions; lines that are not JSON
// objects are skipped, and a missing or non-string field becomes an empty string.
std::vector<SeenRequest> FeedServer::requests() const {
  std::vector<SeenRequest> seen;
  std::ifstream in(dir_ / "requests.log");
  std::string line;
  while (std::getline(in, line)) {
    auto json = webshell::Json::parse(line, nullptr, false);
    if (!json.is_object()) continue;
    auto text = [&](const char* key) {
      auto it = json.find(key);
      return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    seen.push_back({text("path"), text("accept"), text("user_agent")});
  }
  return seen;
}

// -f overwrites existing key files and -W makes a secret key without a password. The base64 covers
// the whole .pub file, its comment line included.
Result<SigningKey> SigningKey::generate(const fs::path& dir) {
  fs::create_directories(dir);
  SigningKey key{dir / "key.sec", dir / "key.pub", ""};
  auto made = must_run(
      {"minisign", "-G", "-f", "-W", "-p", key.public_key.string(), "-s", key.secret_key.string()});
  if (!made) return std::unexpected(made.error());
  auto pub = read_file(key.public_key);
  if (!pub) return std::unexpected(pub.error());
  key.pubkey_base64 = base64(text_of(*pub));
  return key;
}

// The bytes of test-pubkey.b64 are taken as they are, a trailing newline included.
Result<SigningKey> SigningKey::fixture() {
  const fs::path dir = CORVALE_UPDATE_FIXTURES;
  SigningKey key{dir / "test.key", dir / "test.pub", ""};
  auto b64 = read_file(dir / "test-pubkey.b64");
  if (!b64) return std::unexpected(b64.error());
  key.pubkey_base64 = text_of(*b64);
  return key;
}

// The signature is written as file.minisig, replacing any earlier one. Legacy inserts -l right
// after -S, for a signature over the file itself instead of its hash.
Result<std::string> sign_file(const SigningKey& key, const fs::path& file, SignatureKind kind,
                              std::string_view trusted_comment) {
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {
      "minisign", "-S",         "-s", key.secret_key.string(),     "-m", file.string(),
      "-x",       sig.string(), "-t", std::string(trusted_comment)};
  if (kind == SignatureKind::kLegacy) argv.insert(argv.begin() + 2, "-l");
  if (auto ok = must_run(argv); !ok) return std::unexpected(ok.error());
  auto text = read_file(sig);
  if (!text) return std::unexpected(text.error());
  return base64(text_of(*text));
}

// The process-wide counter gives each call a new signed-N.bin, so files in one work_dir do not
// overwrite each other.
Result<std::string> sign_bytes(const SigningKey& key, std::span<const std::uint8_t> bytes,
                               const fs::path& work_dir, SignatureKind kind) {
  static int counter = 0;
  const fs::path file = work_dir / ("signed-" + std::to_string(counter++) + ".bin");
  auto written =
      write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return std::unexpected(written.error());
  return sign_file(key, file, kind);
}

// write_file creates subdirectories named in each path; a later entry with the same path
// overwrites an earlier one.
Result<fs::path> make_bundle(const fs::path& parent, const std::string& name,
                             const std::vector<BundleFile>& files) {
  const fs::path bundle = parent / name;
  fs::create_directories(bundle);
  for (const BundleFile& f : files) {
    if (auto ok = write_file(bundle / f.path, f.content, f.executable); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return bundle;
}

// The values go in without XML escaping, so they must not contain characters such as < or &.
std::string info_plist(const std::string& executable, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>" +
         executable + "</string><key>CFBundleShortVersionString</key><string>" + version +
         "</string></dict></plist>\n";
}

// The script prints the version; version "1.2" makes it print 1.2.
Result<fs::path> make_app_bundle(const fs::path& parent, const std::string& name,
                                 const std::string& version) {
  return make_bundle(parent, name,
                     {{"Contents/MacOS/x", "#!/bin/sh\necho " + version + "\n", true},
                      {"Contents/Info.plist", info_plist("x", version)}});
}

// Built into parent/package-N.tar.gz with a process-wide counter; the file stays after its bytes
// are read.
Result<std::vector<std::uint8_t>> pack_tar_gz(const fs::path& parent, const std::string& top) {
  static int counter = 0;
  const fs::path out = parent / ("package-" + std::to_string(counter++) + ".tar.gz");
  auto ok = pack_tar_gz_file(parent, top, out);
  if (!ok) return std::unexpected(ok.error());
  return read_file(out);
}

// -C parent makes every entry start with top/, and tar pipes the archive through gzip -1.
Result<void> pack_tar_gz_file(const fs::path& parent, const std::string& top, const fs::path& out) {
  // The fastest level: large test packages are mostly incompressible anyway.
  return must_run(
      {"tar", "--use-compress-program=gzip -1", "-cf", out.string(), "-C", parent.string(), top});
}

}  // namespace update_test
