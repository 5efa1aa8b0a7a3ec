// Scope resolution for a component's command handler, under the running application's lock.
#pragma once

#include "webshell/acl/scope.h"
#include "webshell/core/command.h"
#include "webshell/core/runtime.h"

namespace webshell::bridge {

// The scope of an admitted call (see acl::resolve_command_scope); `call.app` must be valid.
template <class Entry>
Result<acl::ScopeLists<Entry>> resolve_command_scope(const CommandCall& call,
                                                     const acl::ScopeDecoder<Entry>& decode) {
  Runtime& runtime = detail::runtime_of(call.app);
  if (!runtime.context.access_policy) return acl::ScopeLists<Entry>{};
  return acl::resolve_command_scope<Entry>(runtime.policy_mutex, *runtime.context.access_policy,
                                           call.grants, decode);
}

// The global scope of the call's component, "__app-acl__" for the program's own commands
// (see acl::resolve_global_scope).
template <class Entry>
Result<acl::ScopeLists<Entry>> resolve_global_scope(const CommandCall& call,
                                                    const acl::ScopeDecoder<Entry>& decode) {
  Runtime& runtime = detail::runtime_of(call.app);
  if (!runtime.context.access_policy) return acl::ScopeLists<Entry>{};
  return acl::resolve_global_scope<Entry>(runtime.policy_mutex, *runtime.context.access_policy,
                                          call.component.empty() ? "__app-acl__" : call.component,
                                          decode);
}

}  // namespace webshell::bridge
