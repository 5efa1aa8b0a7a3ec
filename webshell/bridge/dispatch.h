// The command bridge's decision, independent of any toolkit: classify the calling page, check
// the call against the access policy, and route an admitted call to its handler. A backend
// calls dispatch_command for every command a page sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "webshell/acl/policy.h"
#include "webshell/base/json.h"
#include "webshell/core/command.h"
#include "webshell/core/runtime.h"
#include "webshell/url/url.h"

namespace webshell::bridge {

struct IncomingCommand {
  std::string name;  // as the page sent it
  Json args = Json::object();
  std::string window_label;          // the host window
  std::string webview_label;         // the calling web view
  std::uint64_t document = 0;        // the calling document, as the backend tells them apart
  std::optional<url::Url> page_url;  // the calling web view's current address; absent: refused
};

// Local for the shell's own pages (scheme and host of kLocalSchemeOrigin), else remote.
acl::PageOrigin classify_page(const url::Url& page);

// Whether the policy admits the command from a page at this address in these windows.
bool command_admitted(Runtime& runtime, const std::string& name, const std::string& window_label,
                      const std::string& webview_label, const std::optional<url::Url>& page_url);

// Decides and routes one command; settles `reply` exactly once on every path except when a
// handler accepted the call (returned true), which then owns the reply. Refusals:
// "Command {} not allowed by ACL", "plugin {} not found", "Command {} not found".
void dispatch_command(Runtime& runtime, IncomingCommand in, CommandReply reply);

}  // namespace webshell::bridge
