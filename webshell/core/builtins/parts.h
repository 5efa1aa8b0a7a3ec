// The built-in components one by one, and what their handlers share.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "webshell/base/json.h"
#include "webshell/base/result.h"
#include "webshell/core/command.h"
#include "webshell/core/component.h"
#include "webshell/core/geometry.h"

namespace webshell::builtins {

Component app_component();
Component event_component();
Component window_component();
Component webview_component();
// A component that offers none of its commands here.
Component inert_component(std::string name);

// The window a command is about: the argument "label" when it is a text, else the caller's.
std::string target_label(const CommandCall& call);

Json to_json(PhysicalSize size);
Json to_json(PhysicalPosition position);
Json to_json(const Monitor& monitor);

// Replies with the value turned into JSON, or with the error's text.
template <class T, class Convert>
void reply_with(const CommandCall& call, Result<T> result, Convert convert) {
  if (result)
    call.reply.ok(convert(std::move(*result)));
  else
    call.reply.error(std::move(result.error().text));
}
template <class T>
void reply_with(const CommandCall& call, Result<T> result) {
  reply_with(call, std::move(result), [](T value) { return Json(std::move(value)); });
}

}  // namespace webshell::builtins
