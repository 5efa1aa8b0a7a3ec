// The entry points of this build's context; compiled once per configuration, each with its own
// generated tables.
#include "context/app_context.h"

#include <memory>
#include <utility>

#include "context/context_builder.h"

namespace corvale {

webshell::AppContext build_app_context(AssetTable assets) {
  return detail::assemble_app_context(detail::context_data(),
                                      std::make_unique<AssetTable>(std::move(assets)));
}

webshell::AppContext context_thread_main(AssetTable assets) {
  return build_app_context(std::move(assets));
}

webshell::acl::CommandScope open_url_scope() {
  const detail::ContextData& data = detail::context_data();
  for (const detail::CommandRow& row : data.allowed) {
    if (row.name != "plugin:opener|open_url" || row.grants.empty()) continue;
    for (const detail::ScopeRow& scope : data.scopes) {
      if (scope.id != row.grants.front().scope_id) continue;
      return {detail::json_values(scope.allow), detail::json_values(scope.deny)};
    }
  }
  return {};
}

}  // namespace corvale
