/*
 * Answers a local-scheme request by trying, in order, the name itself, the name plus .html, the
 * name as a folder's index.html, and finally the root index.html. It serves the first document the
 * asset source holds.
 */
#include <array>
#include <string>

#include "webshell/assets/assets.h"
#include "webshell/assets/content_policy.h"
#include "webshell/assets/content_type.h"
#include "webshell/assets/request_path.h"

namespace webshell {

LocalResponse serve_local_request(const AssetSource& assets, std::string_view request_url,
                                  std::string_view content_policy) {
  const std::string name = local_asset_name(request_url);
  const std::array<std::string, 4> candidates = {asset_key(name), asset_key(name + ".html"),
                                                 asset_key(name + "/index.html"), "/index.html"};
  for (const std::string& key : candidates) {
    std::optional<std::string> bytes = assets.find_asset(key);
    if (!bytes) continue;
    LocalResponse response;
    response.status = 200;
    // The type is judged from the requested name, not the key that matched. So a page found by
    // adding .html to an extensionless name is typed by sniffing or by the text/html fallback.
    response.content_type = std::string(local_content_type(name, *bytes));
    // Only keys ending in .html get nonces and a policy header; other documents are served without
    // a policy header.
    if (key.ends_with(".html")) {
      const std::vector<PolicyHash> hashes = assets.page_policy_hashes(key);
      response.content_security_policy =
          complete_content_policy(content_policy, hashes, *bytes, system_nonce);
      if (!response.content_security_policy) {
        // Serving the page without its nonces would leave its style unusable and the policy
        // unchecked; refuse instead.
        return LocalResponse{500, "text/plain", std::nullopt, "no entropy for page nonces"};
      }
    }
    response.body = std::move(*bytes);
    return response;
  }
  // Reached only when even /index.html is missing from the asset source.
  return LocalResponse{500, "text/plain", std::nullopt, "asset not found: " + name};
}

}  // namespace webshell
