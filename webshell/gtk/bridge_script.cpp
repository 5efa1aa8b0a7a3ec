/*
 * Builds the page-side bridge script and the event messages that script receives. The template is
 * a function expression: it takes the extension's native object, puts a frozen `__WEBSHELL__`
 * object on window that cannot be reconfigured, and returns `deliver`. `listen` stores the
 * callback under a new numeric handler id in the page before it asks the host, and drops it again
 * if the host refuses. The host later sends an `event_message` naming those handler ids, and
 * `deliver` calls each callback that is still registered. The host's argument limits are written
 * into the template as literals, so the page and the host check the same limits.
 */
#include "webshell/gtk/bridge_script.h"

#include "webshell/base/json.h"

namespace webshell::gtk {
namespace {

// Everything the bridge calls later is taken when it runs, before any page script: a page that
// replaces a global or a prototype method (JSON, Promise, Map, Function.prototype.call...)
// changes nothing here.
constexpr std::string_view kBridgeTemplate = R"JS((function (native) {
  'use strict';
  var send = native.send;
  var apply = Reflect.apply;
  var isArray = Array.isArray;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var reject = Promise.reject;
  var keys = Object.keys;
  var create = Object.create;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var toText = String;
  var later = setTimeout;
  var MAX_DEPTH = MAX_DEPTH_LITERAL;
  var MAX_VALUES = MAX_VALUES_LITERAL;
  var nextHandler = 1;
  var callbacks = create(null);

  function fail(reason) { return apply(reject, PromiseCtor, [reason]); }
  function chain(promise, onOk, onError) { return apply(then, promise, [onOk, onError]); }

  function reason(error) {
    if (typeof error === 'string') return error;
    try {
      if (error && typeof error.message === 'string') return error.message;
      return toText(error);
    } catch (e) {
      return 'the command failed';
    }
  }

  // Refuses what JSON cannot carry faithfully, and bounds depth and size, before posting. The
  // work list has no prototype, so no setter or method of the page's takes part.
  function check(value) {
    var count = 0;
    var stack = create(null);
    var top = 0;
    stack[top++] = value;
    stack[top++] = 0;
    while (top > 0) {
      var depth = stack[--top];
      var item = stack[--top];
      var kind = typeof item;
      if (kind === 'function' || kind === 'symbol' || kind === 'bigint') {
        throw 'command arguments cannot hold a ' + kind;
      }
      if (++count > MAX_VALUES) throw 'command arguments are too large';
      if (kind !== 'object' || item === null) continue;
      if (depth >= MAX_DEPTH) throw 'command arguments are nested too deeply';
      var names = keys(item);
      for (var i = 0; i < names.length; i++) {
        stack[top++] = item[names[i]];
        stack[top++] = depth + 1;
      }
    }
  }

  function invoke(cmd, args) {
    try {
      if (args === undefined || args === null) args = {};
      if (typeof args !== 'object' || isArray(args)) {
        return fail('command arguments must be an object');
      }
      check(args);
      var command = toText(cmd);
      return new PromiseCtor(function (resolve, rejectCall) {
        send(command, args, resolve, function (error) { rejectCall(reason(error)); });
      });
    } catch (error) {
      return fail(reason(error));
    }
  }

  function unlisten(event, handler) {
    delete callbacks[handler];
    return invoke('plugin:event|unlisten', { event: event, handler: handler });
  }

  function listen(event, callback) {
    if (typeof callback !== 'function') return fail('callback must be a function');
    var handler = nextHandler++;
    callbacks[handler] = callback;
    return chain(invoke('plugin:event|listen', { event: event, handler: handler }), function () {
      return function () { return unlisten(event, handler); };
    }, function (error) {
      delete callbacks[handler];
      throw error;
    });
  }

  function deliver(message) {
    var ids = message.handlers;
    for (var i = 0; i < ids.length; i++) {
      var callback = callbacks[ids[i]];
      if (typeof callback !== 'function') continue;
      try {
        callback({ event: message.event, id: ids[i], payload: message.payload });
      } catch (error) {
        later(function () { throw error; });
      }
    }
  }

  var api = freeze({ invoke: invoke, listen: listen, unlisten: unlisten });
  defineProperty(window, '__WEBSHELL__', { value: api, writable: false, configurable: false, enumerable: false });
  return deliver;
}))JS";

// Each search resumes just past the text it inserted, so a replacement is never searched again.
// For example, after "MAX_DEPTH_LITERAL" becomes "128" at position p, the next search starts at
// p+3. Every occurrence is replaced, not only the first.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string bridge_script() {
  std::string script(kBridgeTemplate);
  // Each placeholder appears once in the template, in its `var` declaration, and neither
  // placeholder contains the other, so the order of the two calls does not matter. With
  // kMaxArgumentDepth = 128 the line becomes `var MAX_DEPTH = 128;`.
  script = replace_all(std::move(script), "MAX_DEPTH_LITERAL", std::to_string(kMaxArgumentDepth));
  return replace_all(std::move(script), "MAX_VALUES_LITERAL", std::to_string(kMaxArgumentValues));
}

// The handler ids become a JSON array of numbers, and `deliver` reads that array as
// `message.handlers`.
std::string event_message(std::string_view event, const std::vector<std::uint64_t>& handlers,
                          const Json& payload) {
  Json message = {{"event", std::string(event)}, {"handlers", handlers}, {"payload", payload}};
  // Compact output (indent -1) that keeps UTF-8 as it is. The replace handler substitutes invalid
  // byte sequences instead of throwing, so a payload with bad text is still delivered.
  return message.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace webshell::gtk
