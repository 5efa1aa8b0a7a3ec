// Native notifications through the desktop's notification service (libnotify over the
// session bus).
//
// Two components share the commands "notify"/"show" {options: {title?, body?, icon?, extra?}}
// (a missing title becomes the application's name), "is_permission_granted" (true),
// "request_permission", "permission_state" ("granted") and "check_permissions"
// ({"display": "granted"}); every other command is not offered. "notify" answers the
// notification's id. Showing runs on a worker thread, so a slow or absent notification
// service never stalls the window; a missing service is an error text for the page.
//
// - basic_notification_component(), "notification": shows and forgets.
// - click_notification_component(), "notifications": a click on the notification brings the
//   window "main" forward (when it exists) and sends "notification://action" with
//   {"id", "extra"} to the web view that created it.
//
// Each adds a page script that maps the web `Notification` API (constructor, `permission`,
// `requestPermission`, click and show events) onto its commands, so the service's standard web
// notifications become native ones; when both are registered the later one's mapping wins.
#pragma once

#include "webshell/core/component.h"

namespace webshell::components {

Component basic_notification_component();
Component click_notification_component();

}  // namespace webshell::components
