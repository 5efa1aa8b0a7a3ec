// The update component: asks the signed update feed for a newer version, downloads and
// verifies its package (minisign, Ed25519) and puts the new application bundle in place.
//
// Network: libcurl over HTTPS with total time-outs; trusted roots are the system's, or the
// file named by SSL_CERT_FILE when that variable is set. Blocking calls: run them off the UI
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webshell/base/json.h"
#include "webshell/base/result.h"
#include "webshell/core/app_handle.h"
#include "webshell/core/component.h"
#include "webshell/semver/semver.h"

namespace webshell::components {

// Sent with every request; names this component and its version (27 characters).
inline constexpr std::string_view kUserAgent = "webshell-updater-plugin/1.0";

// The largest feed answer read; a larger or endless body fails that endpoint.
inline constexpr std::size_t kMaxFeedBytes = 4u << 20;
// The largest package downloaded.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30;

// The component's entry of `plugin_settings`: {"endpoints": [...], "pubkey": "..."}.
struct FeedSettings {
  std::vector<std::string> endpoints;
  // Base64 of a whole minisign public-key file.
  std::string pubkey;
};

Result<FeedSettings> parse_feed_settings(const Json& json);

// The shell command that replaces the bundle with administrator rights, in the two forms the
// system may run it: the AppleScript for `osascript -e` and the plain command for
// `pkexec sh -c`. Every path in them is quoted as one literal word.
struct PrivilegedMove {
  std::string shell_command;
  std::string apple_script;
};

// The command makes the new folder `aside` beside the bundle (it must not exist yet), moves
// the unpacked bundle into it, then the old bundle, then the new one into the bundle's place,
// so that the location is empty only between two renames in one folder; when that last
// rename fails the old bundle goes back. `aside` is removed at the end.
PrivilegedMove make_privileged_move(const std::filesystem::path& bundle,
                                    const std::filesystem::path& extracted,
                                    const std::filesystem::path& aside);

// Runs the privileged move; an error when it could not run, failed or the user cancelled.
using PrivilegedRunner = std::function<Result<void>(const PrivilegedMove&)>;

// Runs `osascript -e` where it exists, otherwise `pkexec sh -c`; waits for it.
Result<void> run_privileged_move(const PrivilegedMove& move);

struct UpdateChecker {
  FeedSettings settings;
  std::string app_name;
  semver::Version running;
  std::chrono::milliseconds timeout{30000};
  // The bundle that the install replaces.
  std::filesystem::path install_location;
  // Empty: run_privileged_move.
  PrivilegedRunner privileged_runner;
};

struct AvailableUpdate {
  std::string version;  // canonical text
  semver::Version parsed;
  // The version the check compared with; the new bundle must be newer.
  semver::Version running;
  std::string url;
  std::string signature;  // Base64 of a whole minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  FeedSettings settings;
  // Each request's limit from connecting to the end of the body; the cycle raises it before
  // downloading the package.
  std::chrono::milliseconds timeout{30000};
  std::filesystem::path install_location;
  PrivilegedRunner privileged_runner;
};

// The install location for a running executable: the bundle X.app when the executable is
// X.app/Contents/MacOS/name, otherwise the executable's directory.
Result<std::filesystem::path> install_location_for(const std::filesystem::path& executable);

Result<UpdateChecker> make_update_checker(const FeedSettings& settings, std::string app_name,
                                          semver::Version running, std::chrono::seconds timeout,
                                          std::filesystem::path executable);

// From the application: its "updater" settings, its package identity and the started
// executable.
Result<UpdateChecker> make_update_checker(const ApplicationHandle& app,
                                          std::chrono::seconds timeout);

// The feed address of one endpoint with its placeholders filled in.
Result<std::string> feed_address(std::string_view endpoint, const semver::Version& running);

// None when the feed offers nothing newer than the running version.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdateChecker& checker);

class StagingFolder;

// A package on disk: a file in a staging folder of its own, beside the bundle it is meant for
// when that folder is writable, otherwise in the system's temporary directory. The folder is
// named ".<bundle name>.update-" and random characters, locked while this object lives and
// removed with everything in it when it goes.
class DownloadedPackage {
 public:
  // A new, empty package for the bundle at `install_location` (empty: no bundle).
  static Result<DownloadedPackage> create(const std::filesystem::path& install_location);

  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&& other) noexcept;
  ~DownloadedPackage();

  Result<void> append(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }
  // Open for reading and writing; readers position it themselves.
  int fd() const { return fd_; }
  const std::filesystem::path& folder() const;
  bool beside_bundle() const;

 private:
  DownloadedPackage();
  std::unique_ptr<StagingFolder> folder_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The package streamed to disk, returned only once its signature has verified.
Result<DownloadedPackage> download_update(const AvailableUpdate& update);

// Checks a minisign signature (Base64 of the signature file) of `data` against a public key
// (Base64 of the public-key file).
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                             std::string_view signature_base64);
// The same for the contents of a file, read in pieces.
Result<void> verify_minisign_file(int fd, std::string_view pubkey_base64,
                                  std::string_view signature_base64);

// Unpacks the package (tar.gz holding the bundle as its one top-level directory) beside
// `install_location`, checks the new bundle (its Contents/Info.plist names the offered version,
// newer than the running one, and an executable that exists) and swaps it in with one atomic
// rename where the file system allows; the old bundle is then removed. Blocks. A failure
// before the swap leaves the old bundle untouched. Staging folders of earlier installs that
// were killed are removed first.
Result<void> install_update(const AvailableUpdate& update, const DownloadedPackage& package);
// The same for a package in memory, written to a staging folder first.
Result<void> install_update(const AvailableUpdate& update, std::span<const std::uint8_t> bytes);

// Removes the staging folders that earlier installs for this bundle left behind (a process
// killed in the middle); folders in use by a running install are kept.
void remove_install_leftovers(const std::filesystem::path& install_location);

// The shell component "updater"; it grants no page commands of its own.
Component update_component();

}  // namespace webshell::components
