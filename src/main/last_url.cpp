/*
 * Keeps the main window's last address in a small state file so the next launch can reopen it.
 * save_last_url runs from the page-load hook and the close listener. It skips other origins,
 * deletes the file for addresses should_remember_url rejects, and otherwise rewrites it through a
 * temporary name in the same directory. read_initial_url_from reads the file back and falls back
 * to start_url when the file is missing, oversized, not UTF-8, unparsable or no longer acceptable.
 */
#include "src/main/last_url.h"

#include <string>

#include "src/common/utf8.h"
#include "src/main/address_rules.h"
#include "src/main/shell.h"
#include "webshell/base/utf8.h"
#include "webshell/core/app.h"
#include "webshell/statefile/state_file.h"

namespace corvale {
namespace {

// A bare file name has no parent path, so the current directory is used, because the state-file
// calls take directory and name separately.
std::filesystem::path directory_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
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
  // Other origins return before the remember check, so visiting a foreign page leaves the stored
  // address untouched instead of deleting it.
  if (!same_origin(shell.start_url, *current)) return;

  const std::filesystem::path dir = directory_of(*file);
  const std::string name = file->filename().string();
  if (!should_remember_url(shell.start_url, *current)) {
    (void)webshell::state_file::remove(dir, name);
    return;
  }
  // Rewritten after every page load on the UI thread: not flushed to disk, and a lost write
  // only means an older address next time.
  std::filesystem::path temp = file->filename();
  // replace_extension swaps any existing extension, so a file named a.txt is written through a.tmp
  // beside it.
  temp.replace_extension("tmp");
  const std::string temp_name = temp.string();
  (void)webshell::state_file::write(dir, name, current->href(),
                                    {.temp_name = temp_name,
                                     .durability = webshell::state_file::Durability::kNone,
                                     .create_directory = true});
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
  auto text =
      webshell::state_file::read(directory_of(*file), file->filename().string(), kLastUrlMaxBytes);
  // Invalid UTF-8 is rejected before parsing, and trimming lets surrounding white space such as a
  // trailing newline still parse.
  if (!text || !webshell::utf8::is_valid(*text)) return start_url;
  auto parsed = webshell::url::parse(trim_unicode_white_space(*text));
  // The stored address is checked again against the current start_url, so a file written under a
  // different start address is ignored.
  if (!parsed || !should_remember_url(start_url, *parsed)) return start_url;
  return *parsed;
}

webshell::url::Url read_initial_url(const webshell::ApplicationHandle& app,
                                    const webshell::url::Url& start_url) {
  return read_initial_url_from(last_url_path(app), start_url);
}

}  // namespace corvale
