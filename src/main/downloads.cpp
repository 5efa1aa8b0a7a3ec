/*
 * Handles the web view's download events. A request gets a destination that is reserved in the
 * Shell's download state; a finish releases that reservation and sends the result to every window
 * as a JSON event. handle_requested keeps the proposed path when its parent exists, otherwise uses
 * the Downloads folder (created when missing), shortens an over-long name, and takes the first
 * free "stem (n).ext" when the path is taken. Reservations are queued per URL and every change
 * happens under shell.downloads.mutex, compared through comparable() so that spellings differing
 * only in empty or "." components clash.
 */
#include "src/main/downloads.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "src/common/failure_line.h"
#include "src/common/path_components.h"
#include "src/main/download_names.h"
#include "webshell/base/utf8.h"

namespace corvale {
namespace {

// A path's parent and last component, after the path's own components: empty components
// and inner "." are skipped; ".." or the root alone has no name.
struct PathParts {
  // Absent only when the path has no components at all.
  std::optional<std::filesystem::path> parent;
  std::optional<std::string> name;
};

std::string join_components(bool absolute, const std::vector<std::string_view>& parts,
                            std::size_t count) {
  // Parts of "/a/b/c" with count 2 give "/a/b"; count 0 gives "/" for an absolute path and "" for
  // a relative one.
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

PathParts split_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  auto parts = path_components(text);
  PathParts out;
  if (parts.empty()) return out;
  // A single relative component has the empty path as parent, which join and name_limit take as
  // the current directory.
  out.parent =
      std::filesystem::path(join_components(text.starts_with('/'), parts, parts.size() - 1));
  // "x/.." has parent "x" and no name.
  if (parts.back() != ".." && parts.back() != ".") out.name = std::string(parts.back());
  return out;
}

// The path as it compares, so "a/./b", "a//b" and "a/b/" are one path.
std::filesystem::path comparable(const std::filesystem::path& path) {
  const std::string& text = path.native();
  auto parts = path_components(text);
  // "/a/./b//" becomes "/a/b"; a relative "./a" keeps its leading ".".
  return std::filesystem::path(join_components(text.starts_with('/'), parts, parts.size()));
}

std::filesystem::path join(const std::filesystem::path& folder, const std::string& name) {
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

bool status_succeeds(const std::filesystem::path& path) {
  // stat follows symbolic links, so a parent that links to an existing folder succeeds.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Any directory entry holds its name, a symbolic link whose target is missing included: the
// web view never writes through or over one.
bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The name as the folder accepts it: an over-long last component is shortened.
std::filesystem::path fitted(const std::filesystem::path& candidate) {
  PathParts parts = split_path(candidate);
  // A path with no name (empty, "." or "..") is returned unchanged.
  if (!parts.name) return candidate;
  std::filesystem::path folder = parts.parent.value_or(std::filesystem::path());
  std::string name = fit_file_name(*parts.name, name_limit(folder));
  // When the name already fits, the candidate is returned with its own spelling untouched.
  return name == *parts.name ? candidate : join(folder, name);
}

// The Downloads folder, made when it is missing, so that the web view can write into it.
webshell::Result<std::filesystem::path> ensure_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return webshell::fail("cannot create " + folder.string() + ": " + ec.message());
  // The is_directory check also covers a path that already existed before create_directories ran.
  if (!std::filesystem::is_directory(folder, ec)) {
    return webshell::fail(folder.string() + " is not a directory");
  }
  return folder;
}

// The first free "stem (n).ext" next to a taken candidate.
std::filesystem::path unique_candidate(const DownloadReservations& reservations,
                                       const std::filesystem::path& candidate) {
  PathParts parts = split_path(candidate);
  std::string stem = "download";
  std::optional<std::string> extension;
  if (parts.name) {
    const std::string& name = *parts.name;
    std::size_t dot = name.rfind('.');
    // A leading dot, as in ".profile", does not start an extension.
    bool split = dot != std::string::npos && dot != 0;
    std::string raw_stem = split ? name.substr(0, dot) : name;
    // A stem that is not valid UTF-8 falls back to "download", and such an extension is dropped,
    // since fit_file_name cuts on UTF-8 boundaries.
    if (webshell::utf8::is_valid(raw_stem)) stem = raw_stem;
    if (split && webshell::utf8::is_valid(name.substr(dot + 1))) extension = name.substr(dot + 1);
  }
  std::filesystem::path folder = parts.parent.value_or(std::filesystem::path());
  const std::size_t limit = name_limit(folder);
  // The counter starts at 1 and has no upper bound: with "report.pdf" taken, "report (1).pdf" is
  // tried, then "report (2).pdf", and so on.
  for (std::uint64_t n = 1;; ++n) {
    std::string name = fit_file_name(stem, std::to_string(n), extension, limit);
    std::filesystem::path next = join(folder, name);
    if (!path_taken(reservations.reserved, next)) return next;
  }
}

bool handle_requested(const webshell::ApplicationHandle& app,
                      webshell::DownloadRequested& requested) {
  Shell& shell = webshell::lookup_state<Shell>(app);
  PathParts proposed = split_path(requested.destination);
  // A destination with no name gets "download".
  std::string name = proposed.name.value_or("download");

  std::filesystem::path candidate;
  // The proposed destination is kept only when its parent can be stat'ed; otherwise only its name
  // moves to the Downloads folder.
  if (proposed.parent && status_succeeds(*proposed.parent)) {
    candidate = requested.destination;
  } else {
    auto downloads = webshell::downloads_directory(app);
    if (!downloads) {
      log_failure("no Downloads directory: {}", {downloads.error().text});
      // Without a Downloads folder the request is answered false after one failure line.
      return false;
    }
    auto folder = ensure_folder(*downloads);
    if (!folder) {
      log_failure("no Downloads directory: {}", {folder.error().text});
      return false;
    }
    candidate = *folder / name;
  }
  // Shortening happens before the lock, so the taken test and unique_candidate both start from the
  // fitted name.
  candidate = fitted(candidate);

  // Test, choice and reservation in one locked step, so two downloads never share a path.
  std::lock_guard lock(shell.downloads.mutex);
  DownloadReservations& reservations = shell.downloads.value;
  if (path_taken(reservations.reserved, candidate)) {
    candidate = unique_candidate(reservations, candidate);
  }
  requested.destination = candidate;
  // Stored in comparable form to match path_taken's lookup, and queued under the URL so
  // handle_finished can release it.
  reservations.reserved.insert(comparable(candidate));
  reservations.by_url[requested.url.href()].push_back(std::move(candidate));
  return true;
}

bool handle_finished(const webshell::ApplicationHandle& app,
                     const webshell::DownloadFinished& finished) {
  Shell& shell = webshell::lookup_state<Shell>(app);
  std::optional<std::filesystem::path> released;
  {
    std::lock_guard lock(shell.downloads.mutex);
    DownloadReservations& reservations = shell.downloads.value;
    // Downloads of one URL release their reservations in the order they were requested, whichever
    // finishes first.
    auto entry = reservations.by_url.find(finished.url.href());
    if (entry != reservations.by_url.end() && !entry->second.empty()) {
      released = std::move(entry->second.front());
      entry->second.pop_front();
      if (entry->second.empty()) reservations.by_url.erase(entry);
    }
    // The set entry goes together with the queue entry, keeping reserved and by_url in step.
    if (released) reservations.reserved.erase(comparable(*released));
  }

  // The path the view reports wins; the released reservation stands in when it reports none.
  std::optional<std::filesystem::path> final_path = finished.path ? finished.path : released;
  DownloadFinishedPayload payload;
  payload.url = finished.url.href();
  // "file" stays when there is no path or its last component is not valid UTF-8; the path itself
  // is repaired rather than dropped.
  payload.file_name = "file";
  if (final_path) {
    payload.path = webshell::utf8::repair(final_path->native());
    PathParts parts = split_path(*final_path);
    if (parts.name && webshell::utf8::is_valid(*parts.name)) payload.file_name = *parts.name;
  }
  payload.success = finished.success;
  if (!finished.success) {
    log_failure("download failed: {}", {finished.error.value_or("the download did not complete")});
  }
  // A failed emit is one failure line; the handler still returns true.
  if (auto sent = webshell::emit_to_all(app, kDownloadFinishedEvent, to_json(payload)); !sent) {
    log_failure("download-finished emit failed: {}", {sent.error().text});
  }
  return true;
}

}  // namespace

webshell::Json to_json(const DownloadFinishedPayload& payload) {
  webshell::Json json = webshell::Json::object();
  json["url"] = payload.url;
  // The path is JSON null when absent.
  json["path"] = payload.path ? webshell::Json(*payload.path) : webshell::Json(nullptr);
  json["fileName"] = payload.file_name;
  json["success"] = payload.success;
  return json;
}

bool path_taken(const std::unordered_set<std::filesystem::path, PathHash>& reserved,
                const std::filesystem::path& path) {
  // Taken means a directory entry exists at the path (checked with lstat) or a pending download
  // reserved its comparable form.
  return entry_exists(path) || reserved.contains(comparable(path));
}

webshell::DownloadHook on_download_event(webshell::ApplicationHandle app) {
  // The hook keeps its own handle and passes a clone into each call.
  return [app = std::move(app)](const webshell::WebView& view, webshell::WebDownloadEvent& event) {
    return handle_download(webshell::clone_handle(app), view, event);
  };
}

bool handle_download(webshell::ApplicationHandle app, const webshell::WebView&,
                     webshell::WebDownloadEvent& event) {
  if (auto* requested = std::get_if<webshell::DownloadRequested>(&event)) {
    return handle_requested(app, *requested);
  }
  // Every event that is not a DownloadRequested is read as DownloadFinished; std::get throws
  // bad_variant_access if it is neither.
  return handle_finished(app, std::get<webshell::DownloadFinished>(event));
}

}  // namespace corvale
