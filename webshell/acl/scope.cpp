/*
 * Caches decoded scope lists. Each scope key has its own table and all global scopes share one,
 * and every table is keyed by the kind of entry. A lookup either returns what is stored or runs
 * the decoder under the table's lock and stores a successful result.
 */
#include "webshell/acl/scope.h"

#include <string>

namespace webshell::acl {

Result<std::shared_ptr<const void>> DecodedScopeTable::find_or_decode(std::type_index kind,
                                                                      const Decode& decode) {
  std::lock_guard lock(mutex_);
  if (auto it = by_kind_.find(kind); it != by_kind_.end()) return it->second;
  auto decoded = decode();
  // A failed decoding stores nothing, so the next call for this kind decodes again.
  if (!decoded) return decoded;
  by_kind_.emplace(kind, *decoded);
  return decoded;
}

std::size_t DecodedScopeTable::size() const {
  std::lock_guard lock(mutex_);
  return by_kind_.size();
}

namespace detail {

Result<std::shared_ptr<const void>> decoded_command_scope(const CommandAccessPolicy& policy,
                                                          std::uint64_t key, std::type_index kind,
                                                          const ErasedDecoder& decode) {
  auto table = policy.scope_cache.find(key);
  auto scope = policy.scopes.find(key);
  // Every scope has its cache table from construction; a key without either is an error of
  // the asking command, not of the process.
  if (table == policy.scope_cache.end() || !table->second || scope == policy.scopes.end()) {
    return fail("missing command scope for key " + std::to_string(key));
  }
  // The lambda refers to the local iterator. The decoder runs only inside find_or_decode, while
  // that iterator is still alive.
  return table->second->find_or_decode(kind, [&] { return decode(scope->second); });
}

Result<std::shared_ptr<const void>> decoded_global_scope(const CommandAccessPolicy& policy,
                                                         std::string_view component,
                                                         std::type_index kind,
                                                         const ErasedDecoder& decode) {
  auto scope = policy.global_scopes.find(component);
  if (scope == policy.global_scopes.end() || !policy.global_scope_cache) {
    // A component without a global scope yields a null pointer rather than an error; append_lists
    // turns it into empty lists.
    return std::shared_ptr<const void>();
  }
  // This table is keyed only by kind. A second component asking with the same kind receives the
  // lists stored for the first component.
  return policy.global_scope_cache->find_or_decode(kind, [&] { return decode(scope->second); });
}

}  // namespace detail
}  // namespace webshell::acl
