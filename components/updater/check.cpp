/*
 * Looks for a newer release on the configured endpoints and downloads it. make_update_checker
 * needs at least one endpoint and an install location. check_for_update fills the placeholders of
 * each endpoint and asks them in order until one yields a manifest, a 204 or a fatal error, then
 * turns a newer manifest into an AvailableUpdate. download_update streams that package to a file
 * beside the install location and verifies its minisign signature against the configured public
 * key.
 */
#include <string>
#include <string_view>
#include <utility>

#include "components/updater/http_get.h"
#include "components/updater/manifest.h"
#include "components/updater/update_component.h"
#include "webshell/core/app_bundle.h"

namespace webshell::components {
namespace {

// Fixed values for the {{target}}, {{arch}} and {{bundle_type}} placeholders in endpoint
// addresses.
constexpr std::string_view kTarget = "darwin";
constexpr std::string_view kArch = "aarch64";
constexpr std::string_view kBundleType = "app";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string encode_version(const std::string& version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    // Control bytes, DEL and '+' become %XX, so 1.0.0+build becomes 1.0.0%2Bbuild; every other
    // byte, spaces included, passes unchanged.
    if (c < 0x20 || c == '+' || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One endpoint's outcome: a manifest, "no update" (204), an error to remember, or nothing.
struct Attempt {
  // kSkip means a non-2xx status and moves on while keeping any earlier error. kRemember means a
  // transport failure or a bad manifest and also moves on. kAbort means an invalid address or
  // unparsable JSON and ends the whole check.
  enum class Kind { kManifest, kNoUpdate, kRemember, kSkip, kAbort } kind = Kind::kSkip;
  FeedManifest manifest;
  Error error;
};

Attempt ask_endpoint(const UpdateChecker& checker, const std::string& endpoint) {
  auto address = feed_address(endpoint, checker.running);
  if (!address) return {Attempt::Kind::kAbort, {}, address.error()};
  auto response = http_get({*address, "application/json", checker.timeout, kMaxFeedBytes});
  if (!response) return {Attempt::Kind::kRemember, {}, response.error()};
  if (response->status == 204) return {Attempt::Kind::kNoUpdate, {}, {}};
  if (response->status < 200 || response->status > 299) return {};
  std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                        response->body.size());
  auto json = parse_json(body);
  if (!json) return {Attempt::Kind::kAbort, {}, json.error()};
  auto manifest = read_manifest(*json);
  if (!manifest) return {Attempt::Kind::kRemember, {}, manifest.error()};
  return {Attempt::Kind::kManifest, std::move(*manifest), {}};
}

}  // namespace

Result<FeedSettings> parse_feed_settings(const Json& json) {
  if (!json.is_object()) return fail("the updater settings are not a JSON object");
  FeedSettings settings;
  // A missing endpoints list stays empty, which make_update_checker then refuses; pubkey is always
  // required.
  if (auto endpoints = json.find("endpoints"); endpoints != json.end()) {
    if (!endpoints->is_array()) return fail("the updater `endpoints` setting is not a list");
    for (const auto& item : *endpoints) {
      if (!item.is_string()) return fail("an updater endpoint is not a string");
      settings.endpoints.push_back(item.get<std::string>());
    }
  }
  auto pubkey = json.find("pubkey");
  if (pubkey == json.end() || !pubkey->is_string()) {
    return fail("the updater `pubkey` setting is missing or not a string");
  }
  settings.pubkey = pubkey->get<std::string>();
  return settings;
}

Result<std::filesystem::path> install_location_for(const std::filesystem::path& executable) {
  std::filesystem::path dir = executable.parent_path();
  // An executable with no parent directory, such as a bare file name, leaves no place to extract
  // the package.
  if (executable.empty() || dir.empty()) {
    return fail("Failed to determine updater package extract path.");
  }
  // Inside an app bundle the bundle itself is the install location; otherwise it is the
  // executable's directory.
  if (auto bundle = app_bundle_of(executable)) return *bundle;
  return dir;
}

Result<UpdateChecker> make_update_checker(const FeedSettings& settings, std::string app_name,
                                          semver::Version running, std::chrono::seconds timeout,
                                          std::filesystem::path executable) {
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  auto location = install_location_for(executable);
  if (!location) return std::unexpected(location.error());
  UpdateChecker checker;
  checker.settings = settings;
  checker.app_name = std::move(app_name);
  checker.running = std::move(running);
  checker.timeout = timeout;
  checker.install_location = std::move(*location);
  return checker;
}

Result<std::string> feed_address(std::string_view endpoint, const semver::Version& running) {
  std::string text(endpoint);
  const std::string version = encode_version(semver::to_string(running));
  const std::pair<std::string_view, std::string_view> kPlaceholders[] = {
      {"current_version", version},
      {"target", kTarget},
      {"arch", kArch},
      {"bundle_type", kBundleType},
  };
  for (const auto& [name, value] : kPlaceholders) {
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : kPlaceholders) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
  }
  auto address = parse_address(text);
  if (!address) return fail("the updater endpoint is not a valid URL: " + text);
  return *address;
}

Result<std::optional<AvailableUpdate>> check_for_update(const UpdateChecker& checker) {
  std::optional<Error> last_error;
  std::optional<FeedManifest> manifest;
  // Only kManifest reaches the break after the switch; kNoUpdate and kAbort return at once, while
  // kRemember and kSkip go on to the next endpoint.
  for (const std::string& endpoint : checker.settings.endpoints) {
    Attempt attempt = ask_endpoint(checker, endpoint);
    switch (attempt.kind) {
      case Attempt::Kind::kNoUpdate:
        return std::optional<AvailableUpdate>();
      case Attempt::Kind::kAbort:
        return std::unexpected(std::move(attempt.error));
      case Attempt::Kind::kRemember:
        last_error = std::move(attempt.error);
        continue;
      case Attempt::Kind::kSkip:
        continue;
      case Attempt::Kind::kManifest:
        // A manifest clears errors from earlier endpoints, so an error left after the loop means
        // no endpoint gave a manifest and the last failure is the one reported.
        last_error.reset();
        manifest = std::move(attempt.manifest);
        break;
    }
    break;
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  // Reached when every endpoint was skipped for its status code.
  if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

  // The entry is chosen before the version test, so a failing choose_entry is an error even when
  // the manifest offers nothing newer.
  auto entry = choose_entry(*manifest);
  if (!entry) return std::unexpected(entry.error());
  if (manifest->version <= checker.running) return std::optional<AvailableUpdate>();

  AvailableUpdate update;
  update.version = semver::to_string(manifest->version);
  update.parsed = std::move(manifest->version);
  update.running = checker.running;
  update.url = std::move(entry->url);
  update.signature = std::move(entry->signature);
  update.notes = std::move(manifest->notes);
  update.pub_date = std::move(manifest->pub_date);
  update.settings = checker.settings;
  update.timeout = checker.timeout;
  update.install_location = checker.install_location;
  update.privileged_runner = checker.privileged_runner;
  return std::optional<AvailableUpdate>(std::move(update));
}

Result<DownloadedPackage> download_update(const AvailableUpdate& update) {
  auto address = parse_address(update.url);
  if (!address) return fail("the update package address is not a valid URL: " + update.url);
  // Streamed to disk beside the bundle: memory stays flat whatever the package's size.
  auto package = DownloadedPackage::create(update.install_location);
  if (!package) return std::unexpected(package.error());
  HttpRequest request{*address, "application/octet-stream", update.timeout, kMaxPackageBytes};
  // Each body piece is appended to the package file as it arrives, and the append result is handed
  // back to http_get.
  request.on_body = [&](std::span<const std::uint8_t> piece) { return package->append(piece); };
  auto response = http_get(request);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Download request failed with status: " + status_text(response->status));
  }
  // The signature is checked over the downloaded file only after a 2xx status, and the package is
  // returned only when that check succeeds.
  auto verified = verify_minisign_file(package->fd(), update.settings.pubkey, update.signature);
  if (!verified) return std::unexpected(verified.error());
  return std::move(*package);
}

}  // namespace webshell::components
