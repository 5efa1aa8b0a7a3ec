/*
 * Decodes the open command's scope entries and decides whether an address, with an optional
 * application name, is admitted. Any matching deny entry refuses, and otherwise at least one allow
 * entry must match.
 */
#include "components/opener/opener_scope.h"

#include "webshell/glob/glob.h"

namespace webshell::components {
namespace {

bool entry_matches(const OpenUrlEntry& entry, std::string_view address,
                   const std::optional<std::string>& with) {
  if (!glob::glob_match(entry.url, address)) return false;
  // An entry matches only when its glob matches the address and its app rule fits. For example
  // {"app": "firefox"} admits with="firefox" but not the default handler, while an entry without
  // app admits only the default handler.
  switch (entry.app) {
    case OpenUrlEntry::App::kDefaultOnly:
      return !with.has_value();
    case OpenUrlEntry::App::kAny:
      return true;
    case OpenUrlEntry::App::kNamed:
      return with.has_value() && *with == entry.app_name;
  }
  return false;
}

bool any_matches(std::span<const OpenUrlEntry> entries, std::string_view address,
                 const std::optional<std::string>& with) {
  for (const OpenUrlEntry& entry : entries) {
    if (entry_matches(entry, address, with)) return true;
  }
  return false;
}

}  // namespace

Result<OpenUrlEntry> decode_open_url_entry(const Json& value) {
  if (!value.is_object()) return fail("a url scope entry must be an object");
  auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return fail("missing field `url`");
  OpenUrlEntry entry;
  entry.url = url->get<std::string>();
  auto app = value.find("app");
  // A missing or null app keeps kDefaultOnly, false means the same, and true admits any
  // application.
  if (app == value.end() || app->is_null()) return entry;
  if (app->is_boolean()) {
    entry.app = app->get<bool>() ? OpenUrlEntry::App::kAny : OpenUrlEntry::App::kDefaultOnly;
  } else if (app->is_string()) {
    entry.app = OpenUrlEntry::App::kNamed;
    entry.app_name = app->get<std::string>();
  } else {
    return fail("invalid field `app`");
  }
  return entry;
}

bool open_url_admitted(std::span<const OpenUrlEntry> allow, std::span<const OpenUrlEntry> deny,
                       std::string_view address, const std::optional<std::string>& with) {
  // Deny is checked first, so an address matched by both lists is refused, and an empty allow list
  // admits nothing.
  if (any_matches(deny, address, with)) return false;
  return any_matches(allow, address, with);
}

std::string open_url_refusal(std::string_view address, const std::optional<std::string>& with) {
  std::string text = "Not allowed to open url ";
  text += address;
  if (with) {
    text += " with ";
    text += *with;
  }
  return text;
}

}  // namespace webshell::components
