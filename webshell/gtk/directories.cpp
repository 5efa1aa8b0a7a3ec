// The per-user directories. Read from the environment on every call (GLib caches its own
// answers for the life of the process).
#include <pwd.h>
#include <unistd.h>

#include <glib.h>

#include <cstdlib>
#include <vector>

#include "webshell/core/app.h"
#include "webshell/gtk/backend_state.h"
#include "webshell/gtk/directories.h"

namespace webshell {
namespace gtk {

Result<std::filesystem::path> home_directory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("no home directory is known");
}

Result<std::filesystem::path> xdg_directory(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore relative paths.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  auto home = home_directory();
  if (!home) return home;
  return *home / fallback;
}

Result<std::filesystem::path> data_directory_for(std::string_view bundle_id) {
  if (bundle_id.empty()) return fail("the bundle identifier is empty");
  auto base = xdg_directory("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / bundle_id;
}

Result<std::filesystem::path> GtkBackend::do_data_directory(const ApplicationHandle& app) {
  return data_directory_for(webshell::detail::runtime_of(app).context.config.bundle_id);
}

Result<std::filesystem::path> GtkBackend::do_downloads_directory(const ApplicationHandle&) {
  auto home = home_directory();
  if (!home) return home;
  const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib answers the home directory itself when the user has no download directory set.
  if (special != nullptr && special[0] == '/' && std::filesystem::path(special) != *home) {
    return std::filesystem::path(special);
  }
  return *home / "Downloads";
}

}  // namespace gtk
}  // namespace webshell
