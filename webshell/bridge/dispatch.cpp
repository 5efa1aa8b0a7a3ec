/*
 * Classifies the calling page against the local-scheme origin, asks the access policy whether the
 * command may run, and routes an admitted command. Names beginning with "plugin:" go to the named
 * component's handler, and all others go to the application's own handler. decide is shared by
 * command_admitted, which only asks, and dispatch_command, which also builds the CommandCall with
 * the origin, grants and policy the handler sees.
 */
#include "webshell/bridge/dispatch.h"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/acl/page_origin.h"
#include "webshell/assets/assets.h"

namespace webshell::bridge {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

const acl::LocalOrigins& local_origins() {
  // Initialised once on first use. If the origin text fails to parse, both roots stay
  // default-constructed.
  static const acl::LocalOrigins origins = [] {
    acl::LocalOrigins o;
    if (auto root = url::parse(kLocalSchemeOrigin)) {
      o.local_scheme_root = *root;
      o.app_root = *root;
    }
    return o;
  }();
  return origins;
}

// The grants of an admitted call, or none for a refused one.
std::optional<std::vector<acl::CommandGrant>> decide(Runtime& runtime, const IncomingCommand& in,
                                                     const acl::PageOrigin& origin) {
  const auto& policy = runtime.context.access_policy;
  // Without a policy every call is refused.
  if (!policy) return std::nullopt;
  // The policy is consulted only for remote pages, plugin commands, or when an application
  // manifest is present. A local page's own command without a manifest is admitted with an empty
  // grant list.
  const bool decided = origin.kind == acl::PageOrigin::Kind::kRemote ||
                       std::string_view(in.name).starts_with(kPluginPrefix) ||
                       policy->app_manifest_present;
  if (!decided) return std::vector<acl::CommandGrant>{};
  return acl::check_command_access(*policy, in.name, in.window_label, in.webview_label, origin);
}

// Runs a handler; one that throws is answered with its error instead of unwinding into the
// backend's event loop.
bool run_handler(const CommandHandler& handler, CommandCall& call) {
  try {
    return handler(call);
  } catch (const std::exception& e) {
    call.reply.error(e.what());
  } catch (...) {
    call.reply.error("Command " + call.name + " failed");
  }
  // The thrown error has already answered the reply, so the call counts as handled and no "not
  // found" follows.
  return true;
}

}  // namespace

acl::PageOrigin classify_page(const url::Url& page) {
  return acl::classify_page_origin(page, local_origins());
}

bool command_admitted(Runtime& runtime, const std::string& name, const std::string& window_label,
                      const std::string& webview_label, const std::optional<url::Url>& page_url) {
  // Without a known page address nothing is admitted.
  if (!page_url) return false;
  IncomingCommand in;
  in.name = name;
  in.window_label = window_label;
  in.webview_label = webview_label;
  return decide(runtime, in, classify_page(*page_url)).has_value();
}

void dispatch_command(Runtime& runtime, IncomingCommand in, CommandReply reply) {
  if (!in.page_url) {
    reply.error("Command " + in.name + " not allowed by ACL");
    return;
  }
  acl::PageOrigin origin = classify_page(*in.page_url);
  auto grants = decide(runtime, in, origin);
  if (!grants) {
    reply.error("Command " + in.name + " not allowed by ACL");
    return;
  }

  CommandCall call;
  call.name = in.name;
  const CommandHandler* handler = &runtime.command_handler;
  // The part after "plugin:" splits at the first "|": "plugin:fs|read" gives component "fs" and
  // command "read". Without "|" the whole rest names the component and the command is empty.
  if (std::string_view name(in.name); name.starts_with(kPluginPrefix)) {
    name.remove_prefix(kPluginPrefix.size());
    const auto bar = name.find('|');
    call.component = std::string(name.substr(0, bar));
    call.command =
        bar == std::string_view::npos ? std::string() : std::string(name.substr(bar + 1));
    // Plugin names are served only by components; the application handler is no fallback.
    handler = nullptr;
    for (const Component& component : runtime.components) {
      if (component.name == call.component) {
        handler = &component.invoke;
        break;
      }
    }
    if (handler == nullptr) {
      reply.error("plugin " + call.component + " not found");
      return;
    }
  } else {
    call.command = in.name;
  }
  call.args = std::move(in.args);
  call.webview = WebView(runtime.self(), in.webview_label);
  call.document = in.document;
  call.app = runtime.self();
  call.origin = std::move(origin);
  // origin and grants are moved only after decide and classify_page are done with them.
  call.grants = std::move(*grants);
  call.policy = runtime.context.access_policy;
  // reply is assigned, not moved, because it still answers "not found" below when the handler
  // declines.
  call.reply = reply;

  // An empty handler and one that returns false both end as "not found".
  if (!*handler || !run_handler(*handler, call)) {
    reply.error("Command " + in.name + " not found");
  }
}

}  // namespace webshell::bridge
