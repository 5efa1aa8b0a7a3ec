// What a notify call asks to show, read from its arguments.
#pragma once

#include <string>
#include <string_view>

#include "webshell/base/json.h"

namespace webshell::components {

struct NotificationContent {
  std::string title;
  std::string body;
  std::string icon;
  Json extra;  // the page's own data, handed back on a click
};

// Arguments {options: {...}} (or the options themselves); a missing, empty or non-text title
// becomes `default_title`, other missing texts stay empty.
NotificationContent notification_content(const Json& args, std::string_view default_title);

// The page's Notification API on the component's commands.
std::string notification_page_script(std::string_view component_name, bool clickable);

}  // namespace webshell::components
