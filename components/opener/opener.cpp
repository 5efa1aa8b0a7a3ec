/*
 * Serves the opener component's open_url command. It validates the url and the optional with
 * argument, checks both against the command's allow and deny scope, and launches the address
 * through GIO's default handler for its kind. open_with_system is also callable on its own and
 * removes the web engine's environment variables from the launched handler.
 */
#include "components/opener/opener.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "components/opener/opener_page_script.h"
#include "components/opener/opener_scope.h"
#include "webshell/core/app.h"
#include "webshell/core/engine_environment.h"

namespace webshell::components {
namespace {

void open_url_command(const CommandCall& call) {
  const Json& args = call.args;
  // For arguments that are not an object, end() only stands in as a value; the is_object test in
  // the next condition runs first, so it is never dereferenced.
  auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string()) {
    return call.reply.error("missing url");
  }
  std::optional<std::string> with;
  auto with_arg = args.find("with");
  // A null with is the same as a missing one, meaning the default handler, and only entries whose
  // app is unset, false or true admit it.
  if (with_arg != args.end() && !with_arg->is_null()) {
    if (!with_arg->is_string()) return call.reply.error("with must be a text");
    with = with_arg->get<std::string>();
  }
  const std::string address = url->get<std::string>();
  auto scope = call.scope(decode_open_url_entry);
  if (!scope) return call.reply.error(scope.error().text);
  // A refused address is never launched, and the reply names the address and any application that
  // was asked for.
  if (!open_url_admitted(scope->allow, scope->deny, address, with)) {
    return call.reply.error(open_url_refusal(address, with));
  }
  auto opened = open_with_system(address);
  if (!opened) return call.reply.error(opened.error().text);
  call.reply.ok();
}

}  // namespace

Result<void> open_with_system(std::string_view address) {
  const std::string uri(address);
  // The handler (a browser, a mail program) starts with the user's environment, without what
  // the shell set for its own web engine.
  auto launch = std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)>(
      g_app_launch_context_new(), g_object_unref);
  // Each name the shell set for its engine is unset in the launch context, so the handler inherits
  // only the user's own environment.
  for (const std::string& name : engine_environment_names()) {
    g_app_launch_context_unsetenv(launch.get(), name.c_str());
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), launch.get(), &error)) return {};
  std::string text = error != nullptr ? error->message : "no handler for the address";
  if (error != nullptr) g_error_free(error);
  return fail(std::move(text));
}

Component link_opener_component() {
  Component component;
  component.name = "opener";
  component.page_scripts.emplace_back(kOpenerPageScript);
  component.page_script_command = "plugin:opener|open_url";
  component.invoke = [](CommandCall& call) {
    if (call.command != "open_url") return false;
    open_url_command(call);
    return true;
  };
  return component;
}

}  // namespace webshell::components
