// contextgen turns the context folder (identity, bundle settings, content policies, component
// settings, capability sets, permission manifests, window icon) into the C++ constant data from
// which build_app_context builds the AppContext. Every step rejects a bad value with an error
// that names it, so a bad configuration fails the build rather than start-up.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tools/contextgen/model.h"
#include "webshell/base/result.h"

namespace contextgen {

using webshell::Result;

// Checks the build values (service address, feed address, minisign public key) and derives
// the service origin.
Result<BuildValues> make_build_values(std::string_view service_url,
                                      std::string_view update_endpoint,
                                      std::string_view update_pubkey);

// Reads the context folder, replacing ${SERVICE_ORIGIN}, ${UPDATE_ENDPOINT} and
// ${UPDATE_PUBKEY} in its texts.
Result<Context> load_context(const std::filesystem::path& dir, const BuildValues& values);

// The catalogue's own rules: group members that exist, allow- members only, qualified members
// that name a manifest with a default group.
Result<void> check_catalogue(const std::map<std::string, Manifest>& manifests);

// The allowed and denied tables and the command scopes, from the capability sets.
Result<ResolvedPolicy> resolve_policy(const Context& context);

// Recomputes, from the catalogue alone, the commands that the capability sets' permissions
// allow and deny, and checks that the tables hold exactly those, each with a grant for every
// origin and window of its capabilities and compiled patterns.
Result<void> check_policy(const Context& context, const ResolvedPolicy& policy);

// The generated source.
std::string emit_cpp(const Context& context);

// "plugin:<component>|" for a manifest key, "" for the program's own manifest.
std::string command_prefix(std::string_view manifest_key);

inline constexpr std::string_view kAppManifest = "__app-acl__";

}  // namespace contextgen
