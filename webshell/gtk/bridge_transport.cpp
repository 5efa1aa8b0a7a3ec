#include "webshell/gtk/bridge_transport.h"

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <utility>

#include "webshell/bridge/dispatch.h"
#include "webshell/core/json.h"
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
    std::string text = answer->dump(-1, ' ', false, Json::error_handler_t::replace);
    GObjectRef<JSCValue> value = GObjectRef<JSCValue>::adopt(
        jsc_value_new_from_json(pending.js_context.get(), text.c_str()));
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

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  Runtime& runtime = *entry->runtime;
  auto refuse = [&](const char* text) {
    webkit_script_message_reply_return_error_message(reply, text);
    return TRUE;
  };
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return refuse("malformed bridge message");
  Json message = Json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return refuse("malformed bridge message");
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() ||
      !same_key(key->get_ref<const std::string&>(), runtime.bridge_key)) {
    return refuse("invalid bridge key");
  }
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number_integer() || cmd == message.end() ||
      !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return refuse("malformed bridge message");
  }
  Json args = Json::object();
  if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
    if (!found->is_object()) return refuse("command arguments must be an object");
    args = std::move(*found);
  }

  std::uint64_t reply_id = runtime.backend->next_reply_id++;
  entry->pending_replies.emplace(
      reply_id, PendingReply{ScriptReplyRef::retain(reply),
                             GObjectRef<JSCContext>::retain(jsc_value_get_context(value))});

  bridge::IncomingCommand in;
  in.name = cmd->get<std::string>();
  in.args = std::move(args);
  in.window_label = entry->label;
  in.webview_label = entry->label;
  // The caller is the document the view shows, never the target of a load still in progress.
  if (auto url = url::parse(entry->committed_uri)) in.page_url = std::move(*url);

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
  entry.connections.emplace_back(content, signal.c_str(), G_CALLBACK(on_bridge_message), &entry);
  for (const UserScriptRef& script : entry.runtime->backend->page_scripts) {
    webkit_user_content_manager_add_script(content, script.get());
  }
}

void drop_pending_replies(WindowEntry& entry) {
  entry.pending_replies.clear();
}

}  // namespace webshell::gtk
