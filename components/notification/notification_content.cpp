/*
 * Reads what a notify call asks to show from its JSON arguments. Text fields that are missing or
 * not strings read as empty, an empty title takes the default title, and extra is kept exactly as
 * given.
 */
#include "components/notification/notification_content.h"

namespace webshell::components {
namespace {

std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

NotificationContent notification_content(const Json& args, std::string_view default_title) {
  const Json empty = Json::object();
  const Json* options = &empty;
  if (args.is_object()) {
    auto it = args.find("options");
    // With {options: {...}} the inner object is used, any other object is taken as the options
    // itself, and arguments that are not an object leave every field empty.
    options = it != args.end() && it->is_object() ? &*it : &args;
  }
  NotificationContent content;
  content.title = text_member(*options, "title");
  if (content.title.empty()) content.title = default_title;
  content.body = text_member(*options, "body");
  content.icon = text_member(*options, "icon");
  auto extra = options->find("extra");
  content.extra = extra != options->end() ? *extra : Json(nullptr);
  return content;
}

}  // namespace webshell::components
