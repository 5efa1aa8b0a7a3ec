// The open command's scope entries and the decision they make; no backend involved.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "webshell/base/json.h"
#include "webshell/base/result.h"

namespace webshell::components {

// One scope object {"url": glob, "app"?: true | false | name}.
struct OpenUrlEntry {
  enum class App { kDefaultOnly, kAny, kNamed };
  std::string url;  // glob over the whole address text, case-sensitive
  App app = App::kDefaultOnly;
  std::string app_name;  // kNamed
};

Result<OpenUrlEntry> decode_open_url_entry(const Json& value);

// Deny entries first, then allow; nothing matching refuses.
bool open_url_admitted(std::span<const OpenUrlEntry> allow, std::span<const OpenUrlEntry> deny,
                       std::string_view address, const std::optional<std::string>& with);

// "Not allowed to open url {}{}", the second slot " with " and the application when named.
std::string open_url_refusal(std::string_view address, const std::optional<std::string>& with);

}  // namespace webshell::components
