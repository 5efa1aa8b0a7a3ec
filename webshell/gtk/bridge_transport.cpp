#include "webshell/gtk/bridge_transport.h"

#include <jsc/jsc.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "webshell/base/json.h"
#include "webshell/bridge/dispatch.h"
#include "webshell/gtk/bridge_script.h"
#include "webshell/gtk/main_thread.h"
#include "webshell/gtk/windows.h"

namespace webshell::gtk {
namespace {

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

UserScriptRef top_frame_script(const std::string& source) {
  return UserScriptRef::adopt(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

// Scalars directly; anything else through JSON text, as are text that is not clean UTF-8 and
// numbers that are not finite (JSON makes them null).
GObjectRef<JSCValue> to_js(JSCContext* context, const Json& answer) {
  JSCValue* value = nullptr;
  if (answer.is_null()) {
    value = jsc_value_new_null(context);
  } else if (answer.is_boolean()) {
    value = jsc_value_new_boolean(context, answer.get<bool>());
  } else if (answer.is_number() && std::isfinite(answer.get<double>())) {
    value = jsc_value_new_number(context, answer.get<double>());
  } else if (answer.is_string()) {
    const std::string& text = answer.get_ref<const std::string&>();
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      value = jsc_value_new_string(context, text.c_str());
    }
  }
  if (value == nullptr) {
    std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    value = jsc_value_new_from_json(context, text.c_str());
  }
  return GObjectRef<JSCValue>::adopt(value);
}

// Main thread: settles the call if its document still waits for it.
void settle(Runtime& runtime, const std::string& label, std::uint64_t reply_id,
            const Result<Json>& answer) {
  WindowEntry* entry = find_entry(runtime, label);
  if (entry == nullptr) return;
  auto it = entry->pending_replies.find(reply_id);
  if (it == entry->pending_replies.end()) return;
  PendingReply pending = std::move(it->second);
  entry->pending_replies.erase(it);
  if (answer) {
    GObjectRef<JSCValue> value = to_js(pending.js_context.get(), *answer);
    if (value) {
      webkit_script_message_reply_return_value(pending.reply.get(), value.get());
      return;
    }
    webkit_script_message_reply_return_error_message(pending.reply.get(),
                                                     "the command's answer is not JSON");
    return;
  }
  webkit_script_message_reply_return_error_message(pending.reply.get(),
                                                   answer.error().text.c_str());
}

struct GStrvFree {
  void operator()(gchar** names) const { g_strfreev(names); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

// The bridge's view of one web view. The committed address is parsed again only when it
// changed, not on every call.
struct BridgeView {
  WindowEntry* entry = nullptr;
  std::string parsed_uri;
  std::optional<url::Url> parsed_url;

  const std::optional<url::Url>& page_url() {
    if (entry->committed_uri != parsed_uri) {
      parsed_uri = entry->committed_uri;
      auto url = url::parse(parsed_uri);
      parsed_url = url ? std::optional<url::Url>(std::move(*url)) : std::nullopt;
    }
    return parsed_url;
  }
};

struct BridgeMessage {
  std::string key;
  std::string cmd;
  Json args = Json::object();
};

GObjectRef<JSCValue> property(JSCValue* object, const char* name) {
  return GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}

// A string whose JSON form needs no escape is exactly the text between its quotes; any other
// (controls, quotes, lone surrogates) is left to the JSON path, which judges it as before.
std::optional<std::string> plain_string(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  GCharPtr json(jsc_value_to_json(value, 0));
  if (!json) return std::nullopt;
  std::string_view text(json.get());
  if (text.size() < 2 || text.find('\\') != std::string_view::npos) return std::nullopt;
  return std::string(text.substr(1, text.size() - 2));
}

// What the JSON path reads as an integer: a whole number within int64/uint64.
bool json_integer(JSCValue* value) {
  if (!jsc_value_is_number(value)) return false;
  const double number = jsc_value_to_double(value);
  return std::isfinite(number) && number == std::trunc(number) && number >= -0x1p63 &&
         number < 0x1p64;
}

// The message in the shape the page's bridge posts it, read straight from the value; none when
// it is in any other shape, which the JSON path then judges.
std::optional<BridgeMessage> read_plain_message(JSCValue* value) {
  if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return std::nullopt;
  GStrvPtr names(jsc_value_object_enumerate_properties(value));
  for (gchar** name = names.get(); name != nullptr && *name != nullptr; ++name) {
    std::string_view n(*name);
    if (n != "key" && n != "id" && n != "cmd" && n != "args") return std::nullopt;
  }
  BridgeMessage message;
  auto key = plain_string(property(value, "key").get());
  auto cmd = plain_string(property(value, "cmd").get());
  if (!key || !cmd || cmd->empty() || !json_integer(property(value, "id").get())) {
    return std::nullopt;
  }
  message.key = std::move(*key);
  message.cmd = std::move(*cmd);
  GObjectRef<JSCValue> args = property(value, "args");
  if (jsc_value_is_undefined(args.get()) || jsc_value_is_null(args.get())) return message;
  if (!jsc_value_is_object(args.get()) || jsc_value_is_array(args.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_json(args.get(), 0));
  if (!text) return std::nullopt;
  if (std::string_view(text.get()) == "{}") return message;
  message.args = Json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (!message.args.is_object()) return std::nullopt;
  return message;
}

// Any message, through its JSON text.
Result<BridgeMessage> read_json_message(JSCValue* value, std::string_view bridge_key) {
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return fail("malformed bridge message");
  Json message = Json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return fail("malformed bridge message");
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() ||
      !same_key(key->get_ref<const std::string&>(), bridge_key)) {
    return fail("invalid bridge key");
  }
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number_integer() || cmd == message.end() ||
      !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return fail("malformed bridge message");
  }
  BridgeMessage out;
  out.key = std::move(key->get_ref<std::string&>());
  out.cmd = std::move(cmd->get_ref<std::string&>());
  if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
    if (!found->is_object()) return fail("command arguments must be an object");
    out.args = std::move(*found);
  }
  return out;
}

Result<BridgeMessage> read_message(JSCValue* value, std::string_view bridge_key) {
  if (auto message = read_plain_message(value)) {
    if (!same_key(message->key, bridge_key)) return fail("invalid bridge key");
    return std::move(*message);
  }
  return read_json_message(value, bridge_key);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<BridgeView*>(data);
  WindowEntry* entry = view->entry;
  Runtime& runtime = *entry->runtime;
  Result<BridgeMessage> message = read_message(value, runtime.bridge_key);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().text.c_str());
    return TRUE;
  }

  std::uint64_t reply_id = runtime.backend->next_reply_id++;
  entry->pending_replies.emplace(
      reply_id, PendingReply{ScriptReplyRef::retain(reply),
                             GObjectRef<JSCContext>::retain(jsc_value_get_context(value))});

  bridge::IncomingCommand in;
  in.name = std::move(message->cmd);
  in.args = std::move(message->args);
  in.window_label = entry->label;
  in.webview_label = entry->label;
  // The caller is the document the view shows, never the target of a load still in progress.
  in.page_url = view->page_url();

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
  bridge::dispatch_command(runtime, std::move(in), std::move(command_reply));
  return TRUE;
}

}  // namespace

void prepare_page_scripts(Runtime& runtime) {
  auto& scripts = runtime.backend->page_scripts;
  scripts.clear();
  scripts.push_back(top_frame_script(bridge_script(runtime.bridge_key)));
  if (runtime.context.page_api_scripts) {
    for (const std::string& source : *runtime.context.page_api_scripts) {
      scripts.push_back(top_frame_script(source));
    }
  }
  for (const Component& component : runtime.components) {
    for (const std::string& source : component.page_scripts) {
      scripts.push_back(top_frame_script(source));
    }
  }
}

void install_bridge(WindowEntry& entry) {
  WebKitUserContentManager* content = entry.content.get();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kBridgeHandlerName, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  // Freed with the content manager; the handler that uses it is cut when the entry goes.
  auto* view = new BridgeView{&entry, {}, std::nullopt};
  g_object_set_data_full(G_OBJECT(content), "webshell-bridge-view", view,
                         [](gpointer data) { delete static_cast<BridgeView*>(data); });
  entry.connections.emplace_back(content, signal.c_str(), G_CALLBACK(on_bridge_message), view);
  for (const UserScriptRef& script : entry.runtime->backend->page_scripts) {
    webkit_user_content_manager_add_script(content, script.get());
  }
}

void drop_pending_replies(WindowEntry& entry) {
  entry.pending_replies.clear();
}

}  // namespace webshell::gtk
