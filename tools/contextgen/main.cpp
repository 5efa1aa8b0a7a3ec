// contextgen --context-dir DIR --service-url URL --update-endpoint URL --update-pubkey B64
//            --output FILE
// Writes FILE only when its content changes, so an unchanged configuration rebuilds nothing.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tools/contextgen/contextgen.h"
#include "webshell/semver/semver.h"

namespace {

using contextgen::Json;
using webshell::fail;
using webshell::Result;

// Passes when the key holds a non-empty string, or, with optional set, a null. A missing key, a
// number, or a null on a required key fails with "must be a text". An empty string fails
// separately with "is empty".
Result<void> check_text(const Json& object, const char* key, const char* file, bool optional) {
  auto it = object.find(key);
  if (it != object.end() && (it->is_string() || (optional && it->is_null()))) {
    if (it->is_string() && it->get<std::string>().empty()) {
      return fail(std::string(file) + ": \"" + key + "\" is empty");
    }
    return {};
  }
  return fail(std::string(file) + ": \"" + key + "\" must be a text");
}

// Called only after check_text has passed for the same key, so at() and get<std::string>() find a
// string here. The parser's own error text is appended to the message.
Result<void> check_version(const Json& object, const char* key, const char* file) {
  const std::string text = object.at(key).get<std::string>();
  if (auto v = webshell::semver::parse(text); !v) {
    return fail(std::string(file) + ": version \"" + text + "\" does not parse: " + v.error().text);
  }
  return {};
}

// The shapes that emit_cpp relies on, and the values that must parse.
Result<void> check_settings(const contextgen::Context& ctx) {
  const Json& id = ctx.identity;
  for (const char* key : {"app_name", "app_version", "bundle_id"}) {
    if (auto r = check_text(id, key, "identity.json", false); !r) return r;
  }
  const std::string bundle_id = id.at("bundle_id").get<std::string>();
  // The bundle id needs at least one dot and only ASCII letters, digits, hyphens and dots.
  // "com.example.app" passes, "myapp" fails for lack of a dot, and "com.my_app" fails on the
  // underscore.
  if (bundle_id.find('.') == std::string::npos ||
      bundle_id.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") !=
          std::string::npos) {
    return fail("identity.json: bundle_id must be a reverse-domain name");
  }
  if (auto r = check_version(id, "app_version", "identity.json"); !r) return r;
  auto pkg = id.find("package");
  if (pkg == id.end() || !pkg->is_object())
    return fail("identity.json: \"package\" must be an object");
  // The package's fields are checked in the nested object, and their errors are labelled
  // "identity.json package".
  for (const char* key : {"display_name", "version", "authors", "description", "name"}) {
    if (auto r = check_text(*pkg, key, "identity.json package", false); !r) return r;
  }
  if (auto r = check_version(*pkg, "version", "identity.json package"); !r) return r;

  const Json& b = ctx.bundle;
  if (auto r = check_text(b, "frontend_dir", "bundle.json", false); !r) return r;
  // These three may be null, unlike frontend_dir, which must be a non-empty string.
  for (const char* key : {"min_macos_version", "publisher", "copyright"}) {
    if (auto r = check_text(b, key, "bundle.json", true); !r) return r;
  }
  if (!b.contains("macos_private_interfaces") || !b.at("macos_private_interfaces").is_boolean()) {
    return fail("bundle.json: \"macos_private_interfaces\" must be a boolean");
  }
  auto icons = b.find("icons");
  if (icons == b.end() || !icons->is_array()) return fail("bundle.json: \"icons\" must be a list");
  for (const auto& v : *icons) {
    if (!v.is_string()) return fail("bundle.json: \"icons\" must be a list of texts");
  }
  return {};
}

Result<std::string> generate(const std::map<std::string, std::string>& args) {
  // Runs the stages in order and returns the first failing stage's error unchanged. The build
  // values come first because load_context receives them.
  auto values = contextgen::make_build_values(
      args.at("--service-url"), args.at("--update-endpoint"), args.at("--update-pubkey"));
  if (!values) return std::unexpected(values.error());
  auto ctx = contextgen::load_context(args.at("--context-dir"), *values);
  if (!ctx) return std::unexpected(ctx.error());
  if (auto r = check_settings(*ctx); !r) return std::unexpected(r.error());
  if (auto r = contextgen::check_catalogue(ctx->manifests); !r) return std::unexpected(r.error());
  auto policy = contextgen::resolve_policy(*ctx);
  if (!policy) return std::unexpected(policy.error());
  if (auto r = contextgen::check_policy(*ctx, *policy); !r) return std::unexpected(r.error());
  // The resolved tables are stored only after check_policy has compared them with the catalogue,
  // so emit_cpp only ever sees a policy that passed.
  ctx->policy = std::move(*policy);
  return contextgen::emit_cpp(*ctx);
}

// Returns true without writing when the file already holds exactly this text, so its timestamp
// stays put. Otherwise it writes a sibling ".tmp" file and renames it over the target. False means
// either the write or the rename failed.
bool write_if_changed(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file leaves in false, and control falls through to writing.
    if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) return true;
  }
  const std::string tmp = path + ".tmp";
  {
    // The inner block closes and flushes the stream before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << text)) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  // Arguments are read as flag-value pairs. A trailing flag with no value is dropped, and a
  // repeated flag keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* key :
       {"--context-dir", "--service-url", "--update-endpoint", "--update-pubkey", "--output"}) {
    if (!args.contains(key)) {
      std::fprintf(stderr, "contextgen: missing %s\n", key);
      // Exit code 2 marks a usage error; configuration and write failures below exit with 1.
      return 2;
    }
  }
  // Anything the stages throw, such as a map at() on a missing key, is reported as bad
  // configuration with exit code 1.
  try {
    auto text = generate(args);
    if (!text) {
      std::fprintf(stderr, "contextgen: %s\n", text.error().text.c_str());
      return 1;
    }
    if (!write_if_changed(args.at("--output"), *text)) {
      std::fprintf(stderr, "contextgen: cannot write %s\n", args.at("--output").c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "contextgen: bad configuration: %s\n", e.what());
    return 1;
  }
  return 0;
}
