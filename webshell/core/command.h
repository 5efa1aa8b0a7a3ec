// Page-to-host commands as handlers see them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/acl/policy.h"
#include "webshell/acl/scope.h"
#include "webshell/base/json.h"
#include "webshell/base/result.h"
#include "webshell/core/window.h"

namespace webshell {

// Settles the page's pending call exactly once: a success value (JSON) or an error text.
// Thread-safe; later calls are ignored. An unsettled reply settles with "Command {} not found"
// is NOT implied: the dispatcher decides that from the handler's answer.
class CommandReply {
 public:
  using Sink = std::function<void(Result<Json>)>;
  CommandReply() = default;
  explicit CommandReply(Sink sink);
  void ok(Json value = nullptr) const;
  void error(std::string text) const;
  bool settled() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> settled{false};
  };
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;       // as the page sent it, e.g. "plugin:event|listen"
  std::string component;  // "event" for "plugin:event|listen"; empty for bare names
  std::string command;    // "listen"; the whole name for bare names
  Json args = Json::object();
  WebView webview;
  // Which document of the web view sent the call (the backend's id; 0 where the backend does
  // not tell documents apart).
  std::uint64_t document = 0;
  ApplicationHandle app;
  acl::PageOrigin origin;
  std::vector<acl::CommandGrant> grants;  // the grants that admitted the call
  // The policy that admitted the call, for its scopes; null when there was none.
  std::shared_ptr<const acl::CommandAccessPolicy> policy;
  CommandReply reply;

  // The call's scope in the handling component's kind of entry: the scopes of its grants, then
  // the global scope of its component ("__app-acl__" for the program's own commands), allow and
  // deny each in that order. Empty without a policy. Decoded lists are cached by kind, so each
  // kind of entry has one decoder. Errors: those of acl::resolve_command_scope.
  template <class Entry>
  Result<acl::ScopeLists<Entry>> scope(Result<Entry> (*decode)(const Json&)) const;
};

template <class Entry>
Result<acl::ScopeLists<Entry>> CommandCall::scope(Result<Entry> (*decode)(const Json&)) const {
  if (!policy) return acl::ScopeLists<Entry>{};
  const acl::ScopeDecoder<Entry> decoder = decode;
  auto lists = acl::resolve_command_scope<Entry>(*policy, grants, decoder);
  if (!lists) return lists;
  auto global = acl::resolve_global_scope<Entry>(
      *policy, component.empty() ? std::string_view("__app-acl__") : component, decoder);
  if (!global) return std::unexpected(global.error());
  lists->allow.insert(lists->allow.end(), std::make_move_iterator(global->allow.begin()),
                      std::make_move_iterator(global->allow.end()));
  lists->deny.insert(lists->deny.end(), std::make_move_iterator(global->deny.begin()),
                     std::make_move_iterator(global->deny.end()));
  return lists;
}

// True when the handler knows the command and has replied or will reply.
using CommandHandler = std::function<bool(CommandCall&)>;

}  // namespace webshell
