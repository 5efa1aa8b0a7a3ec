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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webshell/base/json.h"
#include "webshell/base/result.h"
#include "webshell/core/app_handle.h"
#include "webshell/core/component.h"
#include "webshell/semver/semver.h"

namespace webshell::updater {

// Sent with every request; names this component and its version (27 characters).
inline constexpr std::string_view kUserAgent = "webshell-updater-plugin/1.0";

// The largest feed answer read; a larger or endless body fails that endpoint.
inline constexpr std::size_t kMaxFeedBytes = 4u << 20;
// The largest package kept in memory.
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

PrivilegedMove make_privileged_move(const std::filesystem::path& bundle,
                                    const std::filesystem::path& extracted);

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

// The whole package, returned only once its signature has verified.
Result<std::vector<std::uint8_t>> download_update(const AvailableUpdate& update);

// Checks a minisign signature (Base64 of the signature file) of `data` against a public key
// (Base64 of the public-key file).
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                             std::string_view signature_base64);

// Unpacks the package (tar.gz holding the bundle as its one top-level directory) and puts it
// in place of `install_location`. Blocks. A failure leaves the old bundle where it was.
Result<void> install_update(const AvailableUpdate& update, std::span<const std::uint8_t> bytes);

// The shell component "updater"; it grants no page commands of its own.
Component update_component();

}  // namespace webshell::updater
