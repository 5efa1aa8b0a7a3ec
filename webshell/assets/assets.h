// The asset interface through which the shell serves embedded pages on its local scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webshell {

class ApplicationHandle;

struct PolicyHash {
  enum class Kind : std::uint8_t { kScript = 0, kStyle = 1 };
  Kind kind = Kind::kScript;
  std::string_view source;  // e.g. "'sha256-...'"; constant data
};

// Answered by the program's asset table; called by the shell from any thread.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual void prepare_assets(const ApplicationHandle& app) = 0;
  // Decoded bytes of the document under the key ("/offline.html"), or nothing.
  virtual std::optional<std::string> find_asset(std::string_view key) const = 0;
  // (key, stored bytes) in slot order, still compressed.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_assets()
      const = 0;
  virtual std::vector<PolicyHash> page_policy_hashes(std::string_view key) const = 0;
};

// The local scheme that serves the embedded pages, and its one origin.
inline constexpr std::string_view kLocalScheme = "app";
inline constexpr std::string_view kLocalSchemeOrigin = "app://localhost";

// Placeholders that the shell replaces with fresh nonces in every served HTML page.
inline constexpr std::string_view kScriptNoncePlaceholder = "__WEBSHELL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__WEBSHELL_STYLE_NONCE__";

// One answer of the local scheme.
struct LocalResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // header value when present
  std::string body;
};

// Serves a request address of the local scheme ("app://localhost/offline.html?x") from the
// asset source, completing the content policy of HTML pages with fresh nonces. Only documents
// of the asset source are ever answered; a name the source lacks gets "/index.html".
LocalResponse serve_local_request(const AssetSource& assets, std::string_view request_url,
                                  std::string_view content_policy);

}  // namespace webshell
