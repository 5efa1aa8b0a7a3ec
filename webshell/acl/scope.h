// Command scopes decoded into the asking component's own kind of entry, once per scope key and
// kind, then served from the policy's scope cache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "webshell/acl/policy.h"
#include "webshell/base/json.h"
#include "webshell/base/result.h"

namespace webshell::acl {

template <class Entry>
struct ScopeLists {
  std::vector<Entry> allow;
  std::vector<Entry> deny;
};

// Turns one scope value into an entry; an error makes the asking command fail. Each kind of
// entry must have one decoder, since the cache is keyed by the kind.
template <class Entry>
using ScopeDecoder = std::function<Result<Entry>(const Json&)>;

namespace detail {

using ErasedDecoder = std::function<Result<std::shared_ptr<const void>>(const CommandScope&)>;

// The decoded lists of scope `key` for `kind`, from the key's cache table or decoded and
// stored there now.
Result<std::shared_ptr<const void>> decoded_command_scope(const CommandAccessPolicy& policy,
                                                          std::uint64_t key, std::type_index kind,
                                                          const ErasedDecoder& decode);
// The same for a component's global scope; null when the component has none.
Result<std::shared_ptr<const void>> decoded_global_scope(const CommandAccessPolicy& policy,
                                                         std::string_view component,
                                                         std::type_index kind,
                                                         const ErasedDecoder& decode);

template <class Entry>
ErasedDecoder erase_decoder(const ScopeDecoder<Entry>& decode) {
  return [&decode](const CommandScope& scope) -> Result<std::shared_ptr<const void>> {
    auto lists = std::make_shared<ScopeLists<Entry>>();
    for (auto [values, out] :
         {std::pair{&scope.allow, &lists->allow}, std::pair{&scope.deny, &lists->deny}}) {
      for (const Json& value : *values) {
        auto entry = decode(value);
        if (!entry) return fail("error deserializing scope: " + entry.error().text);
        out->push_back(std::move(*entry));
      }
    }
    return std::shared_ptr<const void>(std::move(lists));
  };
}

template <class Entry>
void append_lists(ScopeLists<Entry>& out, const std::shared_ptr<const void>& stored) {
  if (!stored) return;
  const auto& lists = *static_cast<const ScopeLists<Entry>*>(stored.get());
  out.allow.insert(out.allow.end(), lists.allow.begin(), lists.allow.end());
  out.deny.insert(out.deny.end(), lists.deny.begin(), lists.deny.end());
}

}  // namespace detail

// The scope of the admitted call: for every grant with a scope key, in grant order, that
// scope's allow and deny entries, duplicates kept. The decoder runs under the cache table's
// lock and must not ask for a scope itself.
// Errors: "missing command scope for key {}", "error deserializing scope: {}".
template <class Entry>
Result<ScopeLists<Entry>> resolve_command_scope(const CommandAccessPolicy& policy,
                                                std::span<const CommandGrant> grants,
                                                const ScopeDecoder<Entry>& decode) {
  ScopeLists<Entry> out;
  const auto erased = detail::erase_decoder(decode);
  for (const CommandGrant& grant : grants) {
    if (!grant.scope_id) continue;
    auto stored = detail::decoded_command_scope(policy, *grant.scope_id,
                                                std::type_index(typeid(Entry)), erased);
    if (!stored) return std::unexpected(stored.error());
    detail::append_lists(out, *stored);
  }
  return out;
}

// The component's global scope, decoded the same way; empty lists when it has none.
template <class Entry>
Result<ScopeLists<Entry>> resolve_global_scope(const CommandAccessPolicy& policy,
                                               std::string_view component,
                                               const ScopeDecoder<Entry>& decode) {
  ScopeLists<Entry> out;
  auto stored = detail::decoded_global_scope(policy, component, std::type_index(typeid(Entry)),
                                             detail::erase_decoder(decode));
  if (!stored) return std::unexpected(stored.error());
  detail::append_lists(out, *stored);
  return out;
}

}  // namespace webshell::acl
