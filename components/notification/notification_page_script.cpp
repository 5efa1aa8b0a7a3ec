#include <string>

#include "components/notification/notification_content.h"

namespace webshell::components {
namespace {

// The component name and the click switch are spliced in as JSON literals. `admitted` (the
// outer function's argument) answers whether the access policy admits the component's notify
// command for this page: elsewhere notifications are denied, as a browser says when the user
// blocked them.
constexpr std::string_view kScript = R"js((function (COMPONENT, CLICKABLE) {
  'use strict';
  if (window.top !== window) return;
  var bridge = window.__WEBSHELL__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  var live = new Map();

  function command(name) { return 'plugin:' + COMPONENT + '|' + name; }

  function jsonable(value) {
    try {
      return value === undefined ? null : JSON.parse(JSON.stringify(value));
    } catch (e) {
      return null;
    }
  }

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required.");
      }
      options = options || {};
      this.title = String(title);
      this.body = options.body === undefined ? '' : String(options.body);
      this.icon = options.icon === undefined ? '' : String(options.icon);
      this.tag = options.tag === undefined ? '' : String(options.tag);
      this.data = options.data === undefined ? null : options.data;
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      var self = this;
      if (!admitted()) {
        setTimeout(function () { self._fire('error'); });
        return;
      }
      var sent = { title: this.title, body: this.body, extra: jsonable(this.data) };
      if (this.icon) sent.icon = this.icon;
      bridge.invoke(command('notify'), { options: sent }).then(function (id) {
        if (typeof id === 'number') {
          self._id = id;
          live.set(id, self);
        }
        self._fire('show');
      }, function () {
        self._fire('error');
      });
    }
    close() {
      if (this._id !== undefined) live.delete(this._id);
      this._fire('close');
    }
    _fire(type) {
      var event = new Event(type, { cancelable: type === 'click' });
      var handler = this['on' + type];
      if (typeof handler === 'function') {
        try { handler.call(this, event); } catch (e) { setTimeout(function () { throw e; }); }
      }
      this.dispatchEvent(event);
    }
    static get permission() { return admitted() ? 'granted' : 'denied'; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      var answer = Promise.resolve(Notification.permission);
      if (typeof callback === 'function') answer.then(callback);
      return answer;
    }
  }

  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false
  });

  // Once the document is being parsed, when the host has taken the document as the view's.
  if (CLICKABLE && typeof bridge.listen === 'function') {
    window.addEventListener('DOMContentLoaded', function () {
      bridge.listen('notification://action', function (message) {
        var payload = message && message.payload;
        var target = payload && live.get(payload.id);
        if (target) target._fire('click');
      }).catch(function () {});
    }, { once: true });
  }
})
)js";

}  // namespace

// The result reads `(function (admitted) { (function (COMPONENT, CLICKABLE) {...})("name", true);
// })`, so the host only has to call it with the admission test.
std::string notification_page_script(std::string_view component_name, bool clickable) {
  std::string script = "(function (admitted) {\n";
  script += kScript;
  script += "(";
  // The name passes through JSON dump, so "notifications" arrives as a quoted literal, and quotes
  // or backslashes in a name stay inside the string instead of becoming script.
  script += Json(std::string(component_name)).dump();
  script += clickable ? ", true);\n})" : ", false);\n})";
  return script;
}

}  // namespace webshell::components
