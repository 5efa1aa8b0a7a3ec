#include "webshell/gtk/bridge_script.h"

#include "webshell/base/json.h"

namespace webshell::gtk {
namespace {

// Placeholders: KEY_LITERAL and HANDLER_LITERAL become JSON string literals.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__WEBSHELL__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[HANDLER_LITERAL];
  if (!channel) return;
  // Taken now, before any page script runs, so that the page cannot intercept the key later.
  var post = channel.postMessage.bind(channel);
  var key = KEY_LITERAL;
  var ObjectFreeze = Object.freeze;
  var PromiseReject = Promise.reject.bind(Promise);
  var nextCall = 1;
  var nextHandler = 1;
  var callbacks = new Map();

  function reason(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function invoke(cmd, args) {
    if (args === undefined || args === null) args = {};
    var message;
    try {
      message = { key: key, id: nextCall++, cmd: String(cmd), args: args };
      return post(message).then(function (value) {
        return value === undefined ? null : value;
      }, function (error) {
        throw reason(error);
      });
    } catch (error) {
      return PromiseReject(reason(error));
    }
  }

  function unlisten(event, handler) {
    callbacks.delete(handler);
    return invoke('plugin:event|unlisten', { event: event, handler: handler });
  }

  function listen(event, callback) {
    if (typeof callback !== 'function') return PromiseReject('callback must be a function');
    var handler = nextHandler++;
    callbacks.set(handler, callback);
    return invoke('plugin:event|listen', { event: event, handler: handler }).then(function () {
      return function () { return unlisten(event, handler); };
    }, function (error) {
      callbacks.delete(handler);
      throw error;
    });
  }

  function deliver(message) {
    var ids = message.handlers || [];
    for (var i = 0; i < ids.length; i++) {
      var callback = callbacks.get(ids[i]);
      if (!callback) continue;
      try {
        callback({ event: message.event, id: ids[i], payload: message.payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    }
  }

  var api = ObjectFreeze({ invoke: invoke, listen: listen, unlisten: unlisten });
  Object.defineProperty(window, '__WEBSHELL__', { value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__WEBSHELL_DELIVER__', { value: deliver, writable: false, configurable: false, enumerable: false });
})();
)JS";

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A JSON string literal is a JavaScript string literal; ASCII-only keeps it so in any file.
std::string js_string_literal(std::string_view text) {
  return Json(std::string(text))
      .dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

}  // namespace

std::string bridge_script(std::string_view key) {
  std::string script(kBridgeTemplate);
  script = replace_all(std::move(script), "HANDLER_LITERAL", js_string_literal(kBridgeHandlerName));
  return replace_all(std::move(script), "KEY_LITERAL", js_string_literal(key));
}

std::string event_delivery_script(std::string_view event,
                                  const std::vector<std::uint64_t>& handlers,
                                  std::string_view payload_json) {
  Json payload = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) payload = nullptr;
  Json message = {
      {"event", std::string(event)}, {"handlers", handlers}, {"payload", std::move(payload)}};
  std::string text = message.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
  return "window.__WEBSHELL_DELIVER__ && window.__WEBSHELL_DELIVER__(JSON.parse(" +
         js_string_literal(text) + "));";
}

}  // namespace webshell::gtk
