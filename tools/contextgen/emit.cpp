// Writing the generated tables.
#include <map>
#include <vector>

#include "tools/common/cpp_literal.h"
#include "tools/contextgen/contextgen.h"

namespace contextgen {

namespace {

std::string literal(std::string_view text) {
  return tools::cpp_string_literal(text) + "sv";
}

std::string optional_literal(const Json& value) {
  return value.is_string() ? literal(value.get<std::string>()) : "std::nullopt";
}

class Writer;
std::string json_node(Writer& w, const Json& value, const std::string& key);

class Writer {
 public:
  // The name of a constant array holding the texts; equal lists share one array.
  std::string text_list(const std::vector<std::string>& texts) {
    if (texts.empty()) return "{}";
    auto [it, added] = lists_.try_emplace(texts, "kTexts" + std::to_string(lists_.size()));
    if (added) {
      decls_ += "constexpr std::string_view " + it->second + "[] = {";
      for (std::size_t i = 0; i < texts.size(); ++i) decls_ += (i ? ", " : "") + literal(texts[i]);
      decls_ += "};\n";
    }
    return it->second;
  }
  std::string array(const std::string& type, const std::vector<std::string>& rows) {
    if (rows.empty()) return "{}";
    const std::string name = "kRows" + std::to_string(arrays_++);
    decls_ += "constexpr " + type + " " + name + "[] = {\n";
    for (const auto& row : rows) decls_ += "    " + row + ",\n";
    decls_ += "};\n";
    return name;
  }
  void raw(const std::string& text) { decls_ += text; }

  // The name of a constant table holding the elements (or members) of a JSON array (or
  // object); the children's own tables come first.
  std::string json_children(const Json& value) {
    std::vector<std::string> rows;
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string key = value.is_object() ? ".key = " + literal(it.key()) + ", " : "";
      rows.push_back("{" + json_node(*this, *it, key) + "}");
    }
    return array("JsonNode", rows);
  }
  const std::string& decls() const { return decls_; }

 private:
  std::map<std::vector<std::string>, std::string> lists_;
  int arrays_ = 0;
  std::string decls_;
};

// The designated initialisers of one JsonNode (without braces).
std::string json_node(Writer& w, const Json& value, const std::string& key) {
  using T = Json::value_t;
  const std::string kind = ".kind = JsonNode::Kind::";
  switch (value.type()) {
    case T::boolean:
      return kind + "kBool, " + key + ".boolean = " + (value.get<bool>() ? "true" : "false");
    case T::number_integer:
    case T::number_unsigned:
      return kind + "kInteger, " + key + ".integer = " + value.dump();
    case T::number_float:
      return kind + "kNumber, " + key + ".number = " + value.dump();
    case T::string:
      return kind + "kString, " + key + ".text = " + literal(value.get<std::string>());
    case T::array:
    case T::object: {
      const std::string children = w.json_children(value);
      return kind + (value.is_array() ? "kArray, " : "kObject, ") + key +
             ".children = " + (value.empty() ? "nullptr" : children) +
             ", .child_count = " + std::to_string(value.size());
    }
    default:
      return kind + "kNull" + (key.empty() ? "" : ", " + key.substr(0, key.size() - 2));
  }
}

std::string json_list(Writer& w, const Json& list) {
  return w.json_children(list);
}

std::string scope_json(Writer& w, const std::optional<Json>& list) {
  return list ? "JsonList(" + json_list(w, *list) + ")" : "std::nullopt";
}

std::string manifest_rows(Writer& w, const std::map<std::string, Manifest>& manifests) {
  std::vector<std::string> rows;
  for (const auto& [key, m] : manifests) {
    std::vector<std::string> permissions;
    for (const auto& [id, p] : m.permissions) {
      permissions.push_back("{" + literal(id) + ", " + w.text_list(p.allowed_commands) + ", " +
                            w.text_list(p.denied_commands) + ", " + scope_json(w, p.scope_allow) +
                            ", " + scope_json(w, p.scope_deny) + "}");
    }
    const std::string perms = w.array("PermissionRow", permissions);
    const bool has_group = m.default_group.has_value();
    rows.push_back("{" + literal(key) + ", " + (has_group ? "true" : "false") + ", " +
                   literal(has_group ? m.default_group->description : "") + ", " +
                   w.text_list(has_group ? m.default_group->members : std::vector<std::string>{}) +
                   ", " + perms + "}");
  }
  return w.array("ManifestRow", rows);
}

std::string command_rows(Writer& w, const std::map<std::string, std::vector<Grant>>& table) {
  std::vector<std::string> rows;
  for (const auto& [name, grants] : table) {
    std::vector<std::string> grant_rows;
    for (const Grant& g : grants) {
      grant_rows.push_back("{" + std::string(g.remote ? "true" : "false") + ", " +
                           literal(g.url_pattern) + ", " + w.text_list(g.windows) + ", " +
                           w.text_list(g.webviews) + ", " + std::to_string(g.scope_id) + "}");
    }
    rows.push_back("{" + literal(name) + ", " + w.array("GrantRow", grant_rows) + "}");
  }
  return w.array("CommandRow", rows);
}

std::vector<std::string> texts(const Json& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

std::string emit_cpp(const Context& ctx) {
  Writer w;
  std::string icon = "constexpr std::uint8_t kIconRgba[] = {";
  for (std::size_t i = 0; i < ctx.window_icon.rgba.size(); ++i) {
    if (i % 16 == 0) icon += "\n   ";
    icon += " " + std::to_string(ctx.window_icon.rgba[i]) + ",";
  }
  w.raw(icon + "\n};\n");

  const std::string capability_names = w.text_list(ctx.capability_names);
  const std::string bundle_icons = w.text_list(texts(ctx.bundle.at("icons")));
  const std::string updater_settings =
      ctx.update_feed ? "UpdateFeedRow{" + w.text_list(ctx.update_feed->endpoints) + ", " +
                            literal(ctx.update_feed->pubkey) + "}"
                      : "std::nullopt";
  const std::string manifests = manifest_rows(w, ctx.manifests);
  const std::string allowed = command_rows(w, ctx.policy.allowed);
  const std::string denied = command_rows(w, ctx.policy.denied);
  std::vector<std::string> scopes;
  for (const Scope& s : ctx.policy.scopes) {
    scopes.push_back("{" + std::to_string(s.id) + ", " + json_list(w, s.allow) + ", " +
                     json_list(w, s.deny) + "}");
  }
  const std::string scope_rows = w.array("ScopeRow", scopes);
  const Json& id = ctx.identity;
  const Json& pkg = ctx.identity.at("package");
  const Json& bundle = ctx.bundle;

  std::string out;
  out += "// Generated by contextgen from the context folder. Do not edit.\n";
  out += "#include <cstdint>\n#include <string_view>\n\n#include \"context/context_data.h\"\n\n";
  out += "namespace corvale::detail {\nnamespace {\nusing namespace std::string_view_literals;\n\n";
  out += w.decls();
  out += "\nconstexpr ContextData kContext{\n";
  out += "    .app_name = " + literal(id.at("app_name").get<std::string>()) + ",\n";
  out += "    .app_version = " + literal(id.at("app_version").get<std::string>()) + ",\n";
  out += "    .bundle_id = " + literal(id.at("bundle_id").get<std::string>()) + ",\n";
  out += "    .content_policy = " + literal(ctx.content_policy) + ",\n";
  out += "    .dev_content_policy = " + literal(ctx.dev_content_policy) + ",\n";
  out += "    .capability_names = " + capability_names + ",\n";
  out += "    .macos_private_interfaces = " +
         std::string(bundle.at("macos_private_interfaces").get<bool>() ? "true" : "false") + ",\n";
  out += "    .frontend_dir = " + literal(bundle.at("frontend_dir").get<std::string>()) + ",\n";
  out += "    .bundle_icons = " + bundle_icons + ",\n";
  out += "    .min_macos_version = " + optional_literal(bundle.at("min_macos_version")) + ",\n";
  out += "    .bundle_publisher = " + optional_literal(bundle.at("publisher")) + ",\n";
  out += "    .bundle_copyright = " + optional_literal(bundle.at("copyright")) + ",\n";
  out += "    .updater_settings = " + updater_settings + ",\n";
  out += "    .display_name = " + literal(pkg.at("display_name").get<std::string>()) + ",\n";
  out += "    .version = " + literal(pkg.at("version").get<std::string>()) + ",\n";
  out += "    .authors = " + literal(pkg.at("authors").get<std::string>()) + ",\n";
  out += "    .description = " + literal(pkg.at("description").get<std::string>()) + ",\n";
  out += "    .package_name = " + literal(pkg.at("name").get<std::string>()) + ",\n";
  out += "    .icon_rgba = kIconRgba,\n";
  out += "    .icon_width = " + std::to_string(ctx.window_icon.width) + ",\n";
  out += "    .icon_height = " + std::to_string(ctx.window_icon.height) + ",\n";
  out += "    .manifests = " + manifests + ",\n";
  out += "    .allowed = " + allowed + ",\n";
  out += "    .denied = " + denied + ",\n";
  out += "    .scopes = " + scope_rows + ",\n";
  out += "};\n\n}  // namespace\n\n";
  out += "const ContextData& context_data() { return kContext; }\n\n";
  out += "}  // namespace corvale::detail\n";
  return out;
}

}  // namespace contextgen
