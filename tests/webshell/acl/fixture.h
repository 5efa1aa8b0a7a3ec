// The release build's access policy and page origins for the access tests.
#pragma once

#include <memory>
#include <string_view>

#include "context/app_context.h"
#include "webshell/acl/policy.h"
#include "webshell/url/url.h"

namespace acl_test {

// Builds a new policy from the embedded assets on every call, so a test may change it without
// affecting any other test.
inline std::shared_ptr<webshell::acl::CommandAccessPolicy> fresh_policy() {
  return corvale::build_app_context(corvale::embedded_asset_table()).access_policy;
}

inline const webshell::acl::CommandAccessPolicy& release_policy() {
  // Built once on first use and then shared; callers only read it.
  static const auto policy = fresh_policy();
  return *policy;
}

inline webshell::acl::PageOrigin remote(std::string_view address) {
  auto url = webshell::url::parse(address);
  // An address that does not parse stops the test binary at once.
  if (!url) std::abort();
  return {webshell::acl::PageOrigin::Kind::kRemote, *url};
}

inline webshell::acl::PageOrigin local() {
  // A default PageOrigin, which the access checks treat as a local page.
  return {};
}

}  // namespace acl_test
