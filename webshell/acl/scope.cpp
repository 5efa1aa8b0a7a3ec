#include "webshell/acl/scope.h"

#include <string>

namespace webshell::acl::detail {

namespace {

// Looks the kind up in the table and decodes `scope` into it on a miss. Both locks are held.
Result<std::shared_ptr<const void>> cached_or_decoded(DecodedScopeTable& table,
                                                      const CommandScope& scope,
                                                      std::type_index kind,
                                                      const ErasedDecoder& decode) {
  std::lock_guard table_lock(table.mutex);
  if (auto it = table.by_kind.find(kind); it != table.by_kind.end()) return it->second;
  auto decoded = decode(scope);
  if (!decoded) return decoded;
  table.by_kind.emplace(kind, *decoded);
  return decoded;
}

}  // namespace

Result<std::shared_ptr<const void>> decoded_command_scope(std::mutex& policy_lock,
                                                          const CommandAccessPolicy& policy,
                                                          std::uint64_t key, std::type_index kind,
                                                          const ErasedDecoder& decode) {
  std::lock_guard lock(policy_lock);
  auto table = policy.scope_cache.find(key);
  auto scope = policy.scopes.find(key);
  // Every scope has its cache table from construction; a key without either is an error of
  // the asking command, not of the process.
  if (table == policy.scope_cache.end() || !table->second || scope == policy.scopes.end()) {
    return fail("missing command scope for key " + std::to_string(key));
  }
  return cached_or_decoded(*table->second, scope->second, kind, decode);
}

Result<std::shared_ptr<const void>> decoded_global_scope(std::mutex& policy_lock,
                                                         const CommandAccessPolicy& policy,
                                                         std::string_view component,
                                                         std::type_index kind,
                                                         const ErasedDecoder& decode) {
  std::lock_guard lock(policy_lock);
  auto scope = policy.global_scopes.find(component);
  if (scope == policy.global_scopes.end() || !policy.global_scope_cache) {
    return std::shared_ptr<const void>();
  }
  return cached_or_decoded(*policy.global_scope_cache, scope->second, kind, decode);
}

}  // namespace webshell::acl::detail
