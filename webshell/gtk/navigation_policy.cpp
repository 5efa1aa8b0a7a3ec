/*
 * Asks the window's navigation hook about each navigation action the page starts in its view. The
 * request's address is parsed and passed to a copy of the hook. A hook that takes the address
 * makes the decision ignored, and TRUE marks it handled. Every other case returns FALSE, so
 * WebKit's own handling applies.
 */
#include "webshell/gtk/navigation_policy.h"

namespace webshell::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // New windows go to the new-window hook ("create"); responses are not navigations.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* entry = static_cast<WindowEntry*>(data);
  if (!entry->navigation_hook) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request =
      action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  // An action without a request or address, or an address that does not parse, is left to WebKit.
  if (uri == nullptr) return FALSE;
  auto address = url::parse(uri);
  if (!address) return FALSE;
  NavigationHook hook = entry->navigation_hook;  // the hook may close the window
  if (!hook(*address)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void connect_navigation_policy(WindowEntry& entry) {
  // The entry itself is the handler's data, so the entry must outlive this connection, which is
  // kept in its connections.
  entry.connections.emplace_back(entry.view.get(), "decide-policy", G_CALLBACK(on_decide_policy),
                                 &entry);
}

}  // namespace webshell::gtk
