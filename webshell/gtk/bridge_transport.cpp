/*
 * The host side of the command bridge. `on_user_message` reads a "webshell.invoke" message and
 * parks the WebKit message in the window entry's `pending_replies` under a fresh reply id. It then
 * dispatches the command with a callback that finds the entry again by label on the main thread
 * and replies through `settle`. `document_gone` empties that map, so answers for a vanished
 * document find nothing to reply to. `send_admission` tells the page which component gates the
 * policy admits for an address; `on_decide_policy` sends this as soon as a main-frame response
 * arrives. `install_bridge` adds the user scripts that `prepare_page_scripts` built, so
 * `prepare_page_scripts` must run first.
 */
#include "webshell/gtk/bridge_transport.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "webshell/base/json.h"
#include "webshell/bridge/dispatch.h"
#include "webshell/gtk/bridge_script.h"
#include "webshell/gtk/main_thread.h"
#include "webshell/gtk/web_extension.h"
#include "webshell/gtk/windows.h"

namespace webshell::gtk {
namespace {

// These names must match the literal strings the web process extension sends and checks.
constexpr const char* kInvokeMessage = "webshell.invoke";
constexpr const char* kEventMessage = "webshell.event";
constexpr const char* kAdmitMessage = "webshell.admit";

// The extension refuses larger arguments before posting; the host checks again, since only
// the page's own script stands between the page and the extension.
constexpr std::size_t kMaxArgumentBytes = 16 * 1024 * 1024;

// The script runs only in the top frame, at document start. No allow or block lists are given, so
// it is injected for every address.
UserScriptRef top_frame_script(const std::string& source) {
  return UserScriptRef::adopt(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

// Uses the same encoding as `event_message`: compact UTF-8, with invalid bytes replaced rather
// than thrown on.
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// The (bs) reply is what the extension's reply handler checks for; the boolean chooses whether the
// promise is resolved or rejected.
void send_reply(WebKitUserMessage* message, bool ok, const std::string& json) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kInvokeMessage, g_variant_new("(bs)", ok, json.c_str())));
}

// Main thread: settles the call if its document still waits for it. The answer goes as the
// handler wrote it (member order included); an error text as a JSON string, so that every
// character of it arrives.
void settle(Runtime& runtime, const std::string& label, std::uint64_t reply_id,
            const Result<Json>& answer) {
  // The lookup fails if the window closed or `document_gone` already cleared this id; the answer
  // is then dropped. The message is moved out before the map entry is erased so that it stays
  // alive while the reply is sent.
  WindowEntry* entry = find_entry(runtime, label);
  if (entry == nullptr) return;
  auto it = entry->pending_replies.find(reply_id);
  if (it == entry->pending_replies.end()) return;
  GObjectRef<WebKitUserMessage> message = std::move(it->second.message);
  entry->pending_replies.erase(it);
  if (answer) {
    send_reply(message.get(), true, json_text(*answer));
  } else {
    // The text `no such command` is sent as the JSON `"no such command"`, which the extension
    // parses back into a JS string and passes to reject.
    send_reply(message.get(), false, json_text(Json(answer.error().text)));
  }
}

// Nesting depth of JSON text, strings skipped; stops counting past the limit.
bool nested_within(std::string_view json, int limit) {
  // For `{"a":[1,{"b":"[["}]}` the depth reaches 3; the brackets inside the string are not
  // counted. A backslash skips the next character, so `"\""` does not end the string early. The
  // scan returns false as soon as the depth passes the limit, without reading the rest.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

struct Invocation {
  // The document id is the extension's number for the calling document, and is used only to route
  // the call.
  std::uint64_t document = 0;
  std::string cmd;
  Json args = Json::object();
};

Result<Invocation> read_invocation(GVariant* parameters) {
  // This is exactly the (tss) shape the extension's `send` builds: document, command as JSON,
  // arguments as JSON.
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tss)"))) {
    return fail("malformed bridge message");
  }
  guint64 document = 0;
  const char* cmd_json = nullptr;
  const char* args_json = nullptr;
  g_variant_get(parameters, "(t&s&s)", &document, &cmd_json, &args_json);
  // The name arrives JSON-encoded so that every character survives. A failed parse gives a value
  // that is not a string, so it is refused just like an empty name.
  Json cmd = Json::parse(cmd_json, nullptr, /*allow_exceptions=*/false);
  if (!cmd.is_string() || cmd.get_ref<const std::string&>().empty()) {
    return fail("malformed bridge message");
  }
  Invocation out{document, std::move(cmd.get_ref<std::string&>()), Json::object()};
  std::string_view args_text(args_json);
  // Size and depth are checked on the raw text before any parse, so the parser never builds a
  // value deeper than the limit.
  if (args_text.size() > kMaxArgumentBytes) return fail("command arguments are too large");
  if (!nested_within(args_text, kMaxArgumentDepth)) {
    return fail("command arguments are nested too deeply");
  }
  // The extension sends "{}" for undefined or null arguments; that case keeps the default empty
  // object without a parse.
  if (args_text != "{}") {
    Json args = Json::parse(args_text, nullptr, /*allow_exceptions=*/false);
    // A literal `null` is treated as no arguments. Any other value that is not an object is
    // refused, and that includes text that fails to parse.
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) return fail("command arguments must be an object");
    out.args = std::move(args);
  }
  return out;
}

// The committed address, parsed again only when it changed.
const std::optional<url::Url>& caller_address(WindowEntry& entry) {
  // Parsing happens only when the committed address string changes, so repeated calls from one
  // document parse it once. An address that fails to parse is cached as nullopt.
  if (entry.committed_uri != entry.caller.parsed_uri) {
    entry.caller.parsed_uri = entry.committed_uri;
    auto url = url::parse(entry.caller.parsed_uri);
    entry.caller.parsed_url = url ? std::optional<url::Url>(std::move(*url)) : std::nullopt;
  }
  return entry.caller.parsed_url;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  // Returning FALSE for other message names leaves them to other handlers of the signal.
  if (g_strcmp0(webkit_user_message_get_name(message), kInvokeMessage) != 0) return FALSE;
  auto* entry = static_cast<WindowEntry*>(data);
  Runtime& runtime = *entry->runtime;
  Result<Invocation> invocation = read_invocation(webkit_user_message_get_parameters(message));
  if (!invocation) {
    // A malformed call is answered at once and gets no reply id.
    send_reply(message, false, json_text(Json(invocation.error().text)));
    return TRUE;
  }

  // The counter lives in the backend state, so reply ids are unique across all windows. The
  // retained message stays alive until `settle` or `document_gone` drops it.
  std::uint64_t reply_id = gtk::backend_state(runtime).next_reply_id++;
  entry->pending_replies.emplace(reply_id,
                                 PendingReply{GObjectRef<WebKitUserMessage>::retain(message)});

  bridge::IncomingCommand in;
  in.name = std::move(invocation->cmd);
  in.args = std::move(invocation->args);
  in.window_label = entry->label;
  // Both labels are the entry's own label.
  in.webview_label = entry->label;
  in.document = invocation->document;
  // The caller is the document the view shows, never the target of a load still in progress.
  in.page_url = caller_address(*entry);

  // The reply may come on any thread and after the window or runtime has gone. It therefore holds
  // a weak runtime and the label, never the entry pointer, and off the main thread it posts itself
  // there with a copy of the answer.
  std::weak_ptr<Runtime> weak = runtime.weak_self;
  std::string label = entry->label;
  CommandReply command_reply([weak, label, reply_id](Result<Json> answer) {
    std::shared_ptr<Runtime> owner = weak.lock();
    if (!owner) return;
    if (on_main_thread(*owner)) {
      settle(*owner, label, reply_id, answer);
      return;
    }
    post(*owner, [weak, label, reply_id, answer = std::move(answer)] {
      if (std::shared_ptr<Runtime> again = weak.lock()) settle(*again, label, reply_id, answer);
    });
  });
  // The pending entry was stored before dispatch, so an answer given synchronously inside
  // `dispatch_command` still finds it.
  bridge::dispatch_command(runtime, std::move(in), std::move(command_reply));
  return TRUE;
}

// A main-frame response is what the next document will be: its admission goes ahead of it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // Only the main frame's main resource counts. The handler always returns FALSE, so the download
  // policy and WebKit's default still decide the response.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  // Sends the admission before the document exists. The extension keeps it as pending and uses it
  // only if the new document's address is the same string.
  if (uri != nullptr) send_admission(*static_cast<WindowEntry*>(data), uri);
  return FALSE;
}

}  // namespace

void prepare_page_scripts(Runtime& runtime) {
  auto& scripts = gtk::backend_state(runtime).page_scripts;
  // Clearing first keeps a repeated call from adding every script twice.
  scripts.clear();
  if (runtime.context.page_api_scripts) {
    for (const std::string& source : *runtime.context.page_api_scripts) {
      scripts.push_back(top_frame_script(source));
    }
  }
  std::vector<ComponentPageScript> component_scripts;
  for (const Component& component : runtime.components) {
    for (const std::string& source : component.page_scripts) {
      // Each component script is paired with its gate command, even when that gate is empty.
      component_scripts.push_back({component.page_script_command, source});
    }
  }
  configure_web_extension(runtime, bridge_script(), component_scripts);
}

// The entry pointer is the signal data, and the connections are stored in the entry itself.
void install_bridge(WindowEntry& entry) {
  WebKitWebView* view = entry.view.get();
  entry.connections.emplace_back(view, "user-message-received", G_CALLBACK(on_user_message),
                                 &entry);
  entry.connections.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  for (const UserScriptRef& script : gtk::backend_state(*entry.runtime).page_scripts) {
    webkit_user_content_manager_add_script(entry.content.get(), script.get());
  }
}

void document_gone(WindowEntry& entry) {
  // The retained messages are released without any reply; late answers then find no id in `settle`
  // and return.
  entry.pending_replies.clear();
  forget_page_listeners(entry.runtime->events, entry.label);
}

void send_admission(WindowEntry& entry, const std::string& uri) {
  Runtime& runtime = *entry.runtime;
  std::optional<url::Url> address;
  // An address that cannot be parsed is passed to the policy as no address.
  if (auto parsed = url::parse(uri)) address = std::move(*parsed);
  GVariantBuilder admitted;
  g_variant_builder_init(&admitted, G_VARIANT_TYPE("as"));
  for (const Component& component : runtime.components) {
    const std::string& gate = component.page_script_command;
    // Components with no gate or no page scripts have nothing to switch on and are skipped.
    if (gate.empty() || component.page_scripts.empty()) continue;
    if (bridge::command_admitted(runtime, gate, entry.label, entry.label, address)) {
      g_variant_builder_add(&admitted, "s", gate.c_str());
    }
  }
  // The message is sent without a reply callback.
  webkit_web_view_send_message_to_page(
      entry.view.get(),
      webkit_user_message_new(kAdmitMessage, g_variant_new("(sas)", uri.c_str(), &admitted)),
      nullptr, nullptr, nullptr);
}

void send_event(WindowEntry& entry, std::uint64_t document, const std::string& message_json) {
  // The extension delivers the event only if this document id is still the page's current
  // document.
  webkit_web_view_send_message_to_page(
      entry.view.get(),
      webkit_user_message_new(kEventMessage, g_variant_new("(ts)", static_cast<guint64>(document),
                                                           message_json.c_str())),
      nullptr, nullptr, nullptr);
}

}  // namespace webshell::gtk
