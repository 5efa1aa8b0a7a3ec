#include "src/main/last_url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "src/common/unique_fd.h"
#include "src/common/utf8.h"
#include "src/main/address_rules.h"
#include "src/main/shell.h"
#include "webshell/base/utf8.h"
#include "webshell/core/app.h"

namespace corvale {
namespace {

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd.close();
}

// The whole file, or none when it is missing, not a regular file, unreadable or too large.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > LAST_URL_MAX_BYTES) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (text.size() > LAST_URL_MAX_BYTES) return std::nullopt;
  }
  return text;
}

}  // namespace

void save_last_url(const webshell::ApplicationHandle& app) {
  auto file = last_url_path(app);
  if (!file) return;
  const Shell& shell = webshell::lookup_state<Shell>(app);
  auto main = webshell::find_web_window(app, "main");
  if (!main) return;
  auto current = webshell::current_url(main->webview());
  if (!current) return;
  if (!same_origin(shell.start_url, *current)) return;

  std::error_code ignored;
  if (!should_remember_url(shell.start_url, *current)) {
    std::filesystem::remove(*file, ignored);
    return;
  }
  if (file->has_parent_path()) std::filesystem::create_directories(file->parent_path(), ignored);
  std::filesystem::path temp = *file;
  temp.replace_extension("tmp");
  if (!write_file(temp, current->href())) return;
  std::filesystem::rename(temp, *file, ignored);
}

webshell::PageLoadHook on_main_page_load(webshell::ApplicationHandle app) {
  return [app = std::move(app)](const webshell::WebView&, const webshell::PageLoadEvent& event) {
    if (event.phase == webshell::PageLoadPhase::kFinished) save_last_url(app);
  };
}

webshell::WindowListener on_main_window_event(webshell::ApplicationHandle app) {
  return [app = std::move(app)](const webshell::NativeWindowEvent& event) {
    if (event.kind == webshell::NativeWindowEvent::Kind::kCloseRequested) save_last_url(app);
  };
}

webshell::url::Url read_initial_url_from(const std::optional<std::filesystem::path>& file,
                                         const webshell::url::Url& start_url) {
  if (!file) return start_url;
  auto text = read_small_file(*file);
  if (!text || !webshell::utf8::is_valid(*text)) return start_url;
  auto parsed = webshell::url::parse(trim_unicode_white_space(*text));
  if (!parsed || !should_remember_url(start_url, *parsed)) return start_url;
  return *parsed;
}

webshell::url::Url read_initial_url(const webshell::ApplicationHandle& app,
                                    const webshell::url::Url& start_url) {
  return read_initial_url_from(last_url_path(app), start_url);
}

}  // namespace corvale
