/*
 * Finds the folder that holds the bridge extension library for the running executable, then hands
 * that folder, the bridge script and the component page scripts to the web context. The candidate
 * folders are tried in order, and the first that holds the library as a regular file is taken. A
 * build-tree folder is tried last, and only when the build defines it and the executable lies
 * inside the build root.
 */
#include "webshell/gtk/web_extension.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <iterator>
#include <string_view>
#include <system_error>

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {
namespace {

bool holds_extension(const std::filesystem::path& folder) {
  std::error_code error;
  // Any filesystem error, such as a missing folder or a denied lookup, counts as not holding the
  // library.
  return std::filesystem::is_regular_file(folder / kWebExtensionFile, error);
}

// Whether `path` lies inside `root` (both absolute, compared element by element).
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Works on normalized paths without touching the disk. "/a/b/c" is inside "/a/b", "/a/bc" is
  // not, and an empty root contains nothing.
  const std::filesystem::path p = path.lexically_normal();
  const std::filesystem::path r = root.lexically_normal();
  auto at = p.begin();
  for (auto element = r.begin(); element != r.end(); ++element, ++at) {
    if (element->empty() && std::next(element) == r.end()) return true;  // a trailing "/"
    if (at == p.end() || *at != *element) return false;
  }
  return !r.empty();
}

std::filesystem::path running_executable() {
  std::error_code error;
  // On failure the path stays empty, and web_extension_directory then returns none.
  std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
  static constexpr std::string_view kDeleted = " (deleted)";
  std::string text = running.string();
  if (text.ends_with(kDeleted)) running = text.substr(0, text.size() - kDeleted.size());
  return running;
}

}  // namespace

std::optional<std::filesystem::path> web_extension_directory(
    const std::filesystem::path& executable) {
  if (executable.empty()) return std::nullopt;
  const std::filesystem::path folder = executable.parent_path();
  // For /usr/bin/app the candidates are /usr/bin/webshell-extensions, then
  // /usr/lib/app/webshell-extensions.
  const std::filesystem::path candidates[] = {
      folder / kWebExtensionFolder,
      folder.parent_path() / "lib" / executable.filename() / kWebExtensionFolder,
  };
  for (const auto& candidate : candidates) {
    if (holds_extension(candidate)) return candidate;
  }
#if defined(WEBSHELL_BUILD_ROOT) && defined(WEBSHELL_BUILD_EXTENSION_DIR)
  if (inside(executable, WEBSHELL_BUILD_ROOT) && holds_extension(WEBSHELL_BUILD_EXTENSION_DIR)) {
    return std::filesystem::path(WEBSHELL_BUILD_EXTENSION_DIR);
  }
#endif
  return std::nullopt;
}

void configure_web_extension(Runtime& runtime, const std::string& bridge_script,
                             const std::vector<ComponentPageScript>& component_scripts) {
  WebKitWebContext* context = gtk::backend_state(runtime).context.get();
  std::filesystem::path executable = running_executable();
  auto folder = web_extension_directory(executable);
  if (!folder) {
    std::fprintf(stderr, "no %s in a %s folder for %s; pages get no command bridge\n",
                 kWebExtensionFile, kWebExtensionFolder, executable.c_str());
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  // The user data is a tuple of the bridge script and an array of (command, source) pairs. The
  // builder is ended when g_variant_new takes it for the array.
  GVariantBuilder scripts;
  g_variant_builder_init(&scripts, G_VARIANT_TYPE("a(ss)"));
  for (const ComponentPageScript& script : component_scripts) {
    g_variant_builder_add(&scripts, "(ss)", script.command.c_str(), script.source.c_str());
  }
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sa(ss))", bridge_script.c_str(), &scripts));
}

}  // namespace webshell::gtk
