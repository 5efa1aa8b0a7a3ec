// Reading the context folder.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tools/contextgen/contextgen.h"

namespace contextgen {

namespace {

using webshell::fail;

// Reads the whole file in binary mode so its bytes arrive unchanged. A file that cannot be opened
// gives an error that names its path.
Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the ${NAME} placeholders of every text in the value.
Result<void> substitute(Json& value, const BuildValues& values, const std::string& where) {
  // Only string values are rewritten. Arrays and objects are walked recursively through their
  // values, so object keys are never substituted. A "$" that is not followed by "{" is copied as
  // it stands, and substituted text is not scanned again, because i jumps past the closing brace
  // in the source text. For example, "a${UPDATE_PUBKEY}b" becomes "a", then the key, then "b".
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, 2, "${") != 0) {
        out.push_back(text[i++]);
        continue;
      }
      // The placeholder ends at the nearest "}". An empty "${}" gives an empty name and fails as
      // an unknown placeholder.
      const auto end = text.find('}', i);
      if (end == std::string::npos) return fail(where + ": unterminated placeholder");
      const std::string name = text.substr(i + 2, end - i - 2);
      if (name == "SERVICE_ORIGIN") {
        out += values.service_origin;
      } else if (name == "UPDATE_ENDPOINT") {
        out += values.update_endpoint;
      } else if (name == "UPDATE_PUBKEY") {
        out += values.update_pubkey;
      } else {
        return fail(where + ": unknown placeholder ${" + name + "}");
      }
      i = end + 1;
    }
    value = out;
  } else if (value.is_structured()) {
    for (auto& member : value) {
      if (auto r = substitute(member, values, where); !r) return r;
    }
  }
  return {};
}

// Parsing without exceptions marks bad input as discarded. Substitution runs after parsing, so
// placeholders work only inside string values, and the substituted text cannot alter the JSON
// structure.
Result<Json> read_json(const std::filesystem::path& path, const BuildValues& values) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return fail(path.string() + ": not valid JSON");
  if (!value.is_object()) return fail(path.string() + ": not a JSON object");
  if (auto r = substitute(value, values, path.string()); !r) return std::unexpected(r.error());
  return value;
}

// A missing member and a non-string member give the same error.
Result<std::string> text_member(const Json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return fail(where + ": \"" + key + "\" must be a text");
  }
  return it->get<std::string>();
}

// A list of texts; absent counts as empty when `required` is false.
Result<std::vector<std::string>> text_list(const Json& object, const char* key,
                                           const std::string& where, bool required = true) {
  auto it = object.find(key);
  if (it == object.end() && !required) return std::vector<std::string>{};
  if (it == object.end() || !it->is_array()) {
    return fail(where + ": \"" + key + "\" must be a list of texts");
  }
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return fail(where + ": \"" + key + "\" must be a list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// An absent member gives an empty optional, which is kept apart from an empty list. The elements
// themselves are not checked here.
Result<std::optional<Json>> scope_list(const Json& object, const char* key,
                                       const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) return std::optional<Json>();
  if (!it->is_array()) return fail(where + ": \"" + key + "\" must be a list");
  return std::optional<Json>(*it);
}

// Turns underscores into hyphens, so "read_file" becomes "read-file".
std::string kebab(std::string text) {
  std::ranges::replace(text, '_', '-');
  return text;
}

// Accepts only lower-case ASCII letters, digits and underscores, and rejects the empty name.
bool is_command_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Each command yields a pair of permissions, such as "allow-open-url" that allows open_url and
// "deny-open-url" that denies it. Generated permissions are added before scope permissions, so a
// scope permission that reuses a generated identifier fails as given twice.
Result<Manifest> load_manifest(const std::filesystem::path& path, const BuildValues& values) {
  const std::string where = path.string();
  auto json = read_json(path, values);
  if (!json) return std::unexpected(json.error());
  auto key = text_member(*json, "manifest", where);
  if (!key) return std::unexpected(key.error());
  auto commands = text_list(*json, "commands", where);
  if (!commands) return std::unexpected(commands.error());
  Manifest m{*key, std::nullopt, {}};
  auto add = [&](Permission p) -> Result<void> {
    if (!m.permissions.emplace(p.identifier, p).second) {
      return fail(where + ": permission " + p.identifier + " given twice");
    }
    return {};
  };
  for (const std::string& c : *commands) {
    if (!is_command_name(c)) return fail(where + ": bad command name \"" + c + "\"");
    if (auto r = add({"allow-" + kebab(c), {c}, {}, std::nullopt, std::nullopt}); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = add({"deny-" + kebab(c), {}, {c}, std::nullopt, std::nullopt}); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto it = json->find("scope_permissions"); it != json->end()) {
    if (!it->is_array()) return fail(where + ": \"scope_permissions\" must be a list");
    for (const auto& s : *it) {
      if (!s.is_object()) return fail(where + ": a scope permission must be an object");
      auto id = text_member(s, "identifier", where);
      if (!id) return std::unexpected(id.error());
      auto allow = scope_list(s, "allow", where);
      auto deny = scope_list(s, "deny", where);
      if (!allow) return std::unexpected(allow.error());
      if (!deny) return std::unexpected(deny.error());
      // The prefix is checked only after both scope lists have been read, so a malformed list is
      // reported before a bad identifier.
      if (!id->starts_with("allow-") && !id->starts_with("deny-")) {
        return fail(where + ": " + *id + " must begin with allow- or deny-");
      }
      if (auto r = add({*id, {}, {}, *allow, *deny}); !r) return std::unexpected(r.error());
    }
  }
  // The group is always named "default", and its members are taken as given, with no check against
  // the manifest's permissions at this step.
  if (auto it = json->find("default"); it != json->end()) {
    if (!it->is_object()) return fail(where + ": \"default\" must be an object");
    auto description = text_member(*it, "description", where);
    auto members = text_list(*it, "permissions", where);
    if (!description) return std::unexpected(description.error());
    if (!members) return std::unexpected(members.error());
    m.default_group = Group{"default", *description, *members};
  }
  return m;
}

// "local" is false when absent. "remote" is optional, but once present it needs a "urls" list.
// Windows and web views are each optional, yet at least one of the two must be non-empty. A string
// permission is a plain reference, while an object adds optional allow and deny scope lists.
Result<Capability> load_capability(const Json& json, const std::string& where) {
  Capability c;
  auto id = text_member(json, "identifier", where);
  if (!id) return std::unexpected(id.error());
  c.identifier = *id;
  auto local = json.find("local");
  if (local != json.end() && !local->is_boolean())
    return fail(where + ": \"local\" must be a boolean");
  c.local = local != json.end() && local->get<bool>();
  if (auto remote = json.find("remote"); remote != json.end()) {
    if (!remote->is_object()) return fail(where + ": \"remote\" must be an object");
    auto urls = text_list(*remote, "urls", where);
    if (!urls) return std::unexpected(urls.error());
    c.remote_urls = *urls;
  }
  auto windows = text_list(json, "windows", where, false);
  auto webviews = text_list(json, "webviews", where, false);
  if (!windows) return std::unexpected(windows.error());
  if (!webviews) return std::unexpected(webviews.error());
  c.windows = *windows;
  c.webviews = *webviews;
  if (c.windows.empty() && c.webviews.empty()) {
    return fail(where + ": a capability must name windows or web views");
  }
  auto perms = json.find("permissions");
  if (perms == json.end() || !perms->is_array())
    return fail(where + ": \"permissions\" must be a list");
  for (const auto& p : *perms) {
    if (p.is_string()) {
      c.permissions.push_back({p.get<std::string>(), std::nullopt, std::nullopt});
      continue;
    }
    if (!p.is_object()) return fail(where + ": a permission is a text or an object");
    auto ref = text_member(p, "identifier", where);
    auto allow = scope_list(p, "allow", where);
    auto deny = scope_list(p, "deny", where);
    if (!ref) return std::unexpected(ref.error());
    if (!allow) return std::unexpected(allow.error());
    if (!deny) return std::unexpected(deny.error());
    c.permissions.push_back({*ref, *allow, *deny});
  }
  return c;
}

// The header runs from "P7\n" to the first "ENDHDR\n". Missing fields read as empty through
// operator[], so a missing DEPTH fails the format check and a missing WIDTH makes stoul throw.
Result<Icon> load_pam_icon(const std::filesystem::path& path) {
  auto data = read_file(path);
  if (!data) return std::unexpected(data.error());
  const auto header_end = data->find("ENDHDR\n");
  if (!data->starts_with("P7\n") || header_end == std::string::npos) {
    return fail(path.string() + ": not a PAM image");
  }
  std::istringstream header(data->substr(3, header_end - 3));
  std::map<std::string, std::string> fields;
  for (std::string name, value; header >> name >> value;) fields[name] = value;
  if (fields["DEPTH"] != "4" || fields["MAXVAL"] != "255" || fields["TUPLTYPE"] != "RGB_ALPHA") {
    return fail(path.string() + ": the icon must be 8-bit RGBA");
  }
  Icon icon;
  try {
    icon.width = static_cast<std::uint32_t>(std::stoul(fields["WIDTH"]));
    icon.height = static_cast<std::uint32_t>(std::stoul(fields["HEIGHT"]));
  } catch (const std::exception&) {
    return fail(path.string() + ": bad icon size");
  }
  // Adding 7 skips the "ENDHDR\n" marker itself. The pixel data must then be exactly 32 × 32 × 4 =
  // 4096 bytes.
  const std::string pixels = data->substr(header_end + 7);
  if (icon.width != 32 || icon.height != 32 || pixels.size() != 32u * 32u * 4u) {
    return fail(path.string() + ": the window icon must be 32 by 32 pixels");
  }
  icon.rgba.assign(pixels.begin(), pixels.end());
  // The alpha value is the fourth byte of each pixel, starting at offset 3 and stepping by 4.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
    if (icon.rgba[i] != 255) return fail(path.string() + ": every pixel must be opaque");
  }
  return icon;
}

// Every path of a folder with the extension, in byte order of the name.
std::vector<std::filesystem::path> json_files(const std::filesystem::path& dir) {
  // The error-code form of directory_iterator makes a missing folder yield no files instead of
  // throwing. Sorting the paths fixes the load order, and so fixes which file a "given twice"
  // error names.
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".json") out.push_back(e.path());
  }
  std::ranges::sort(out);
  return out;
}

// The running program knows one component's settings, the update component's: exactly
// "endpoints" (texts) and "pubkey" (a text).
Result<std::optional<UpdateFeed>> load_update_feed(const Json& plugins, const std::string& where) {
  // The only key accepted is "updater", and its object must have exactly two members, both
  // required, so any extra member fails. An empty plugins object gives no feed.
  std::optional<UpdateFeed> feed;
  for (const auto& [component, settings] : plugins.items()) {
    if (component != "updater")
      return fail(where + ": no component \"" + component + "\" takes settings");
    const std::string at = where + ": updater";
    if (!settings.is_object() || settings.size() != 2) {
      return fail(at + " holds exactly \"endpoints\" and \"pubkey\"");
    }
    auto endpoints = text_list(settings, "endpoints", at);
    if (!endpoints) return std::unexpected(endpoints.error());
    auto pubkey = text_member(settings, "pubkey", at);
    if (!pubkey) return std::unexpected(pubkey.error());
    feed = UpdateFeed{std::move(*endpoints), std::move(*pubkey)};
  }
  return feed;
}

// Tab and newline also count as control characters. Bytes of 0x80 and above pass because of the
// unsigned cast.
bool has_control_characters(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

// The steps run in a fixed order: the four JSON files, the update feed, the security texts, the
// manifests, the capability sets and then the icon. The first failure stops the load with its
// error.
Result<Context> load_context(const std::filesystem::path& dir, const BuildValues& values) {
  Context ctx;
  for (auto [file, slot] :
       {std::pair{"identity.json", &ctx.identity}, std::pair{"bundle.json", &ctx.bundle},
        std::pair{"security.json", &ctx.security}, std::pair{"plugins.json", &ctx.plugins}}) {
    auto json = read_json(dir / file, values);
    if (!json) return std::unexpected(json.error());
    *slot = std::move(*json);
  }
  auto feed = load_update_feed(ctx.plugins, (dir / "plugins.json").string());
  if (!feed) return std::unexpected(feed.error());
  ctx.update_feed = std::move(*feed);

  const std::string security = (dir / "security.json").string();
  auto policy = text_member(ctx.security, "content_policy", security);
  auto dev_policy = text_member(ctx.security, "dev_content_policy", security);
  auto names = text_list(ctx.security, "capabilities", security);
  if (!policy) return std::unexpected(policy.error());
  if (!dev_policy) return std::unexpected(dev_policy.error());
  if (!names) return std::unexpected(names.error());
  if (has_control_characters(*policy) || has_control_characters(*dev_policy)) {
    return fail(security + ": a content policy must be one line");
  }
  ctx.content_policy = *policy;
  ctx.dev_content_policy = *dev_policy;
  ctx.capability_names = *names;

  for (const auto& path : json_files(dir / "permissions")) {
    auto m = load_manifest(path, values);
    if (!m) return std::unexpected(m.error());
    // The key is copied before *m is moved into the map, so the duplicate error can still name it.
    std::string key = m->key;
    if (!ctx.manifests.emplace(key, std::move(*m)).second) {
      return fail(path.string() + ": manifest " + key + " given twice");
    }
  }

  std::map<std::string, Capability> by_name;
  for (const auto& path : json_files(dir / "capabilities")) {
    auto json = read_json(path, values);
    if (!json) return std::unexpected(json.error());
    auto cap = load_capability(*json, path.string());
    if (!cap) return std::unexpected(cap.error());
    std::string id = cap->identifier;
    if (!by_name.emplace(id, std::move(*cap)).second) {
      return fail(path.string() + ": capability " + id + " given twice");
    }
  }
  // ctx.capabilities follows the order of the list in security.json. Each found set is erased, so
  // a name listed twice fails on its second use, and any set left over fails, naming the first
  // leftover in name order.
  for (const std::string& name : ctx.capability_names) {
    auto it = by_name.find(name);
    if (it == by_name.end()) return fail(security + ": no capability set named " + name);
    ctx.capabilities.push_back(std::move(it->second));
    by_name.erase(it);
  }
  if (!by_name.empty()) {
    return fail("capability set " + by_name.begin()->first + " is not listed in " + security);
  }

  // The icon path is taken relative to the context folder.
  auto icon_path = text_member(ctx.bundle, "window_icon", (dir / "bundle.json").string());
  if (!icon_path) return std::unexpected(icon_path.error());
  auto icon = load_pam_icon(dir / *icon_path);
  if (!icon) return std::unexpected(icon.error());
  ctx.window_icon = std::move(*icon);
  return ctx;
}

}  // namespace contextgen
