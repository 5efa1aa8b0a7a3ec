// The web process side of the command bridge, loaded by every web process of the shell's web
// context. It gives the top frame of each page the bridge (window.__WEBSHELL__) and the
// components' page scripts, and carries the page's calls to its own web view with
// webkit_web_page_send_message_to_view: WebKit delivers such a message to the view of that page
// and no other, so the host knows the calling view by construction. Nothing the page can reach
// names a view, a key or a document.
//
// Messages (names and GVariant types shared with bridge_protocol.h on the host side):
//   page -> view  "webshell.invoke"  (tss)  document, command name as JSON, arguments as JSON;
//                 answered with     (bs)   success, the answer (or the error text) as JSON
//   view -> page  "webshell.event"   (ts)   document, {"event","handlers","payload"} as JSON
//   view -> page  "webshell.admit"   (sas)  address, the gate commands the policy admits there
// Initialisation data: (sa(ss)) the bridge script, then each component script with its gate.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Larger arguments are refused in the page before anything is posted.
constexpr gsize kMaxArgumentBytes = 16 * 1024 * 1024;

struct ComponentScript {
  std::string gate;
  std::string source;
};

// Which document a realm's bridge speaks for. WebKit keeps the window object (and so the
// bridge in it) when a page's initial empty document gives way to one of its own origin; the
// realm's functions then speak for the new document.
struct Realm {
  std::uint64_t document_id = 0;
};

// One document of a page's top frame, from its window object's creation to the next.
struct Document {
  std::uint64_t id = 0;
  std::string uri;  // the address the frame had when the document was made
  std::shared_ptr<Realm> realm;
  JSCContext* context = nullptr;  // owned
  JSCValue* deliver = nullptr;    // owned; the bridge's event delivery, captured at creation
  std::set<std::string> admitted;

  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    if (deliver != nullptr) g_object_unref(deliver);
    if (context != nullptr) g_object_unref(context);
  }
};

// The host's word on which gate commands the policy admits for a document address.
struct Admission {
  std::string uri;
  std::set<std::string> commands;
};

struct PageState {
  std::unique_ptr<Document> document;
  std::optional<Admission> pending;  // for the document the page is about to create
};

struct Extension {
  WebKitWebExtension* extension = nullptr;
  std::string bridge_script;
  std::vector<ComponentScript> component_scripts;
  std::map<guint64, PageState> pages;
  std::uint64_t next_document = 1;
};

Extension* g_extension = nullptr;  // lives as long as the web process

Document* current_document(guint64 page_id, std::uint64_t document_id) {
  auto it = g_extension->pages.find(page_id);
  if (it == g_extension->pages.end() || !it->second.document) return nullptr;
  Document* document = it->second.document.get();
  return document->id == document_id ? document : nullptr;
}

// What a native function closure needs: which page, which realm, which gate command.
struct Binding {
  guint64 page_id = 0;
  std::shared_ptr<Realm> realm;
  std::string gate;
  std::uint64_t document_id() const { return realm->document_id; }
};

void free_binding(gpointer data) {
  delete static_cast<Binding*>(data);
}

// A pending call: the promise's two functions, answered when the view replies.
struct PendingCall {
  guint64 page_id = 0;
  std::uint64_t document_id = 0;
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
  ~PendingCall() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
};

void call_function(JSCValue* function, JSCValue* argument) {
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
}

void reject_with(JSCContext* context, JSCValue* reject, const char* text) {
  JSCValue* reason = jsc_value_new_string(context, text);
  call_function(reject, reason);
  g_object_unref(reason);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  // The document that asked is gone: its promise goes with it.
  Document* document = current_document(call->page_id, call->document_id);
  if (document == nullptr) {
    if (error != nullptr) g_error_free(error);
    if (reply != nullptr) g_object_unref(reply);
    return;
  }
  JSCContext* context = document->context;
  if (reply == nullptr) {
    reject_with(context, call->reject, error != nullptr ? error->message : "no answer");
    if (error != nullptr) g_error_free(error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  gboolean ok = FALSE;
  const char* json = nullptr;
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
    reject_with(context, call->reject, "malformed answer");
  } else {
    g_variant_get(parameters, "(b&s)", &ok, &json);
    JSCValue* value = jsc_value_new_from_json(context, json);
    if (value == nullptr) {
      jsc_context_clear_exception(context);
      reject_with(context, call->reject, "malformed answer");
    } else {
      call_function(ok ? call->resolve : call->reject, value);
      g_object_unref(value);
    }
  }
  g_object_unref(reply);
}

// native.send(command, args, resolve, reject): the bridge has checked the arguments already.
void native_send(JSCValue* command, JSCValue* args, JSCValue* resolve, JSCValue* reject,
                 gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  Document* document = current_document(binding->page_id, binding->document_id());
  JSCContext* context = jsc_value_get_context(reject);
  if (document == nullptr) {
    reject_with(context, reject, "the document is gone");
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension->extension, binding->page_id);
  if (page == nullptr) {
    reject_with(context, reject, "the page is gone");
    return;
  }
  // JSON keeps every character of the name, a NUL included.
  char* command_json = jsc_value_to_json(command, 0);
  char* args_json = jsc_value_is_undefined(args) || jsc_value_is_null(args)
                        ? g_strdup("{}")
                        : jsc_value_to_json(args, 0);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    const char* text = jsc_exception_get_message(exception);
    std::string reason = text != nullptr ? text : "arguments cannot be sent";
    jsc_context_clear_exception(context);
    reject_with(context, reject, reason.c_str());
  } else if (command_json == nullptr || args_json == nullptr) {
    reject_with(context, reject, "arguments cannot be sent");
  } else if (strlen(args_json) > kMaxArgumentBytes) {
    reject_with(context, reject, "arguments are too large");
  } else {
    auto* call = new PendingCall{binding->page_id, binding->document_id(),
                                 JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    WebKitUserMessage* message = webkit_user_message_new(
        "webshell.invoke", g_variant_new("(tss)", static_cast<guint64>(binding->document_id()),
                                         command_json, args_json));
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
  }
  g_free(command_json);
  g_free(args_json);
}

gboolean native_admits(gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  Document* document = current_document(binding->page_id, binding->document_id());
  return document != nullptr && document->admitted.contains(binding->gate);
}

JSCValue* new_native_admits(JSCContext* context, const Binding& binding) {
  return jsc_value_new_function(context, nullptr, G_CALLBACK(native_admits), new Binding(binding),
                                free_binding, G_TYPE_BOOLEAN, 0);
}

JSCValue* new_native_object(JSCContext* context, const Binding& binding) {
  JSCValue* native = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* send = jsc_value_new_function(
      context, nullptr, G_CALLBACK(native_send), new Binding(binding), free_binding, G_TYPE_NONE, 4,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(native, "send", send);
  g_object_unref(send);
  return native;
}

// Evaluates a function expression and calls it with one argument; its result, or none.
JSCValue* run_with(JSCContext* context, const std::string& source, JSCValue* argument,
                   const char* uri) {
  JSCValue* function = jsc_context_evaluate_with_source_uri(
      context, source.c_str(), static_cast<gssize>(source.size()), uri, 1);
  JSCValue* result = nullptr;
  if (function != nullptr && jsc_value_is_function(function)) {
    result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  }
  if (function != nullptr) g_object_unref(function);
  if (jsc_context_get_exception(context) != nullptr) {
    g_warning("webshell page script %s failed: %s", uri,
              jsc_exception_get_message(jsc_context_get_exception(context)));
    jsc_context_clear_exception(context);
  }
  return result;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  PageState& state = g_extension->pages[webkit_web_page_get_id(page)];
  auto document = std::make_unique<Document>();
  document->id = g_extension->next_document++;
  document->context = webkit_frame_get_js_context_for_script_world(frame, world);
  const char* uri = webkit_frame_get_uri(frame);
  document->uri = uri != nullptr ? uri : "";
  if (state.pending && uri != nullptr && state.pending->uri == uri) {
    document->admitted = std::move(state.pending->commands);
  }
  state.pending.reset();
  JSCContext* context = document->context;

  // The window object was kept: its bridge and page scripts are in place and now speak for
  // this document (its listeners went with the document before, on the host's side).
  if (state.document && state.document->realm && state.document->context == context) {
    document->realm = state.document->realm;
    document->realm->document_id = document->id;
    document->deliver = state.document->deliver;
    state.document->deliver = nullptr;
    state.document = std::move(document);
    return;
  }

  document->realm = std::make_shared<Realm>(Realm{document->id});
  Binding binding{webkit_web_page_get_id(page), document->realm, {}};
  JSCValue* native = new_native_object(context, binding);
  document->deliver = run_with(context, g_extension->bridge_script, native, "webshell:bridge");
  g_object_unref(native);
  if (document->deliver != nullptr && !jsc_value_is_function(document->deliver)) {
    g_object_unref(document->deliver);
    document->deliver = nullptr;
  }
  state.document = std::move(document);

  for (const ComponentScript& script : g_extension->component_scripts) {
    binding.gate = script.gate;
    JSCValue* admits = new_native_admits(context, binding);
    JSCValue* result = run_with(context, script.source, admits, "webshell:component");
    if (result != nullptr) g_object_unref(result);
    g_object_unref(admits);
  }
}

void on_event_message(WebKitWebPage* page, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) return;
  guint64 document_id = 0;
  const char* json = nullptr;
  g_variant_get(parameters, "(t&s)", &document_id, &json);
  Document* document = current_document(webkit_web_page_get_id(page), document_id);
  if (document == nullptr || document->deliver == nullptr) return;
  JSCValue* message = jsc_value_new_from_json(document->context, json);
  if (message == nullptr) {
    jsc_context_clear_exception(document->context);
    return;
  }
  call_function(document->deliver, message);
  g_object_unref(message);
  jsc_context_clear_exception(document->context);
}

void on_admit_message(WebKitWebPage* page, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sas)"))) return;
  const char* uri = nullptr;
  GVariantIter* commands = nullptr;
  g_variant_get(parameters, "(&sas)", &uri, &commands);
  Admission admission{uri, {}};
  const char* command = nullptr;
  while (g_variant_iter_loop(commands, "&s", &command)) admission.commands.insert(command);
  g_variant_iter_free(commands);
  PageState& state = g_extension->pages[webkit_web_page_get_id(page)];
  // Said before the document exists (the usual case) or for the one just committed; never for
  // the document still shown while the next one loads.
  if (state.document && admission.uri == state.document->uri) {
    state.document->admitted = admission.commands;
  }
  state.pending = std::move(admission);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr) return FALSE;
  if (g_strcmp0(name, "webshell.event") == 0) {
    on_event_message(page, parameters);
    return TRUE;
  }
  if (g_strcmp0(name, "webshell.admit") == 0) {
    on_admit_message(page, parameters);
    return TRUE;
  }
  return FALSE;
}

void on_page_destroyed(gpointer data, GObject*) {
  g_extension->pages.erase(static_cast<guint64>(reinterpret_cast<guintptr>(data)));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  guint64 id = webkit_web_page_get_id(page);
  g_object_weak_ref(G_OBJECT(page), on_page_destroyed,
                    reinterpret_cast<gpointer>(static_cast<guintptr>(id)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(sa(ss))"))) {
    g_warning("webshell bridge extension: no initialisation data; pages get no bridge");
    return;
  }
  g_extension = new Extension;
  g_extension->extension = extension;
  const char* bridge = nullptr;
  GVariantIter* scripts = nullptr;
  g_variant_get(data, "(&sa(ss))", &bridge, &scripts);
  g_extension->bridge_script = bridge;
  const char* gate = nullptr;
  const char* source = nullptr;
  while (g_variant_iter_loop(scripts, "(&s&s)", &gate, &source)) {
    g_extension->component_scripts.push_back({gate, source});
  }
  g_variant_iter_free(scripts);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
