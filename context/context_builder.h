// Building the AppContext and its access policy from the constant tables.
#pragma once

#include <memory>

#include "context/context_data.h"
#include "webshell/acl/policy.h"
#include "webshell/assets/assets.h"
#include "webshell/core/context.h"

namespace corvale::detail {

// Throw std::runtime_error when a value does not parse.
webshell::AppContext assemble_app_context(const ContextData& data,
                                          std::unique_ptr<webshell::AssetSource> assets);
std::map<std::string, webshell::acl::PermissionManifest> build_manifests(const ContextData& data);
webshell::acl::CommandAccessPolicy build_access_policy(const ContextData& data);
// The JSON values that constant data holds.
webshell::Json json_value(const JsonNode& node);
std::vector<webshell::Json> json_values(JsonList list);

}  // namespace corvale::detail
