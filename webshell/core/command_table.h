// A component's commands as one table, name to handler: the names are compared byte for
// byte, so a name that differs only in case is no command.
#pragma once

#include <span>
#include <string_view>

namespace webshell {

template <typename Handler>
struct NamedHandler {
  std::string_view name;
  Handler handler;
};

// The handler listed under `name`, or null.
template <typename Handler>
constexpr const Handler* find_handler(std::span<const NamedHandler<Handler>> table,
                                      std::string_view name) {
  for (const NamedHandler<Handler>& entry : table) {
    if (entry.name == name) return &entry.handler;
  }
  return nullptr;
}

}  // namespace webshell
