#include "components/opener/opener_page_script.h"

namespace webshell::components {

// `admitted` answers whether the access policy admits the open command for this page; where it
// does not, links keep their default behaviour.
const std::string_view kOpenerPageScript = R"js((function (admitted) {
  'use strict';
  if (window.top !== window) return;
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  function linkOf(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!node || node.nodeType !== 1) continue;
      var name = node.localName;
      if ((name === 'a' || name === 'area') && node.hasAttribute('href')) return node;
    }
    return null;
  }

  function absoluteHref(link) {
    var href = link.href;
    // SVG links carry an animated string.
    if (href && typeof href === 'object') href = href.baseVal;
    try {
      return new URL(String(href), document.baseURI);
    } catch (e) {
      return null;
    }
  }

  function targetOf(link) {
    var target = link.getAttribute('target');
    if (target === null && document.querySelector('base[target]')) {
      target = document.querySelector('base[target]').getAttribute('target');
    }
    return target;
  }

  window.addEventListener('click', function (event) {
    if (event.button !== 0 || event.metaKey || event.altKey) return;
    if (!admitted()) return;
    var link = linkOf(event);
    if (!link) return;
    if (!(targetOf(link) === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var address = absoluteHref(link);
    if (!address || SCHEMES.indexOf(address.protocol) < 0) return;
    event.preventDefault();
    var bridge = window.__WEBSHELL__;
    if (!bridge || typeof bridge.invoke !== 'function') return;
    bridge.invoke('plugin:opener|open_url', { url: address.href }).catch(function (error) {
      console.error('open_url failed:', error);
    });
  }, true);
})
)js";

}  // namespace webshell::components
