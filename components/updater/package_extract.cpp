/*
 * Unpacks a gzip-compressed tar from a descriptor into a destination directory, one entry at a
 * time, checking each before it is written. split_path turns every name into its top folder and
 * the rest. All entries must share one top, which is dropped, and the top entry itself only
 * supplies the mode the destination takes at the end. Symbolic-link targets are checked as text by
 * symlink_stays_inside, while hard-link targets are checked on disk by is_file_inside, so a linked
 * file must come earlier in the archive. clean_mode and the cleared ACLs, attributes and flags
 * shape what the disk writer restores, and copy_data streams each entry's blocks.
 */
#include "components/updater/package_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::components {
namespace {

// These let unique_ptr free the reader and the writer on every return path.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

constexpr std::size_t kReadBlock = 64 * 1024;

// archive_error_string may return null when no text was set.
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// The non-empty components of a relative path, "." left out.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  // `<=` lets the part after the last slash be taken. For example, "a//./b/" gives "a" and "b":
  // the empty parts and "." are skipped.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

// For example, "App/Contents/MacOS/x" gives top "App", rest "Contents/MacOS/x" and depth 3.
struct EntryPath {
  std::string top;   // the first component
  std::string rest;  // the others as "a/b/c"; empty for the top folder itself
  std::size_t depth = 0;
};

// Refuses what could leave the destination.
Result<EntryPath> split_path(std::string_view path) {
  if (path.empty()) return fail("an archive entry has no name");
  if (path.front() == '/') return fail("archive entry `" + std::string(path) + "` is absolute");
  auto parts = components(path);
  // Any ".." is refused, even one that would stay inside, such as "App/a/../b".
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return fail("archive entry `" + std::string(path) + "` leads out of the package");
  }
  // "." or "./" reduce to no components.
  if (parts.empty()) return fail("archive entry `" + std::string(path) + "` has no name");
  EntryPath out{std::string(parts.front()), {}, parts.size() - 1};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!out.rest.empty()) out.rest += '/';
    out.rest += parts[i];
  }
  return out;
}

// A link at `depth` folders below the bundle's root stays inside when it is relative and its
// ".." come first and climb no higher than the root: after them it only descends, through
// folders and links that are themselves checked this way.
bool symlink_stays_inside(std::size_t depth, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t up = 0;
  bool descending = false;
  for (std::string_view part : components(target)) {
    if (part == "..") {
      if (descending) return false;
      ++up;
    } else {
      descending = true;
    }
  }
  return up <= depth;
}

// A regular file reached without passing through a symbolic link that leaves `root`.
bool is_file_inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  struct stat st {};
  // lstat makes the file itself fail when it is a symbolic link or not a regular file.
  if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::canonical(file.parent_path(), ec);
  if (ec) return false;
  // The canonical parent must begin with every component of `root`. This compares like with like
  // only when `root` has no links or ".." of its own.
  auto [r, p] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
  return r == root.end();
}

// No set-user-ID, set-group-ID or sticky bit, no write for group and others.
mode_t clean_mode(mode_t mode, bool folder) {
  // For example, file 04777 becomes 0755 and 0666 becomes 0644, while folder 0500 becomes 0700.
  mode_t clean = mode & 0755;
  return folder ? clean | S_IRWXU : clean;
}

Result<void> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    // Offsets are passed through to the writer. Unlike the header checks in extract_package, a
    // warning here also fails.
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_OK) return fail(archive_text(in));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) {
      return fail(archive_text(out));
    }
  }
}

}  // namespace

Result<void> extract_package(int fd, const std::filesystem::path& destination) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("could not start unpacking the update package");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Permissions as cleaned below; never owners, ACLs, extended attributes or file flags. Paths
  // are checked here and then made absolute below the destination.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // The descriptor may sit anywhere after earlier writes or reads, and the reader starts at the
  // current position.
  if (lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(in.get(), fd, kReadBlock) != ARCHIVE_OK) {
    return fail("failed to read the update package: " + archive_text(in.get()));
  }

  std::size_t unpacked = 0;
  std::optional<std::string> top;
  std::optional<mode_t> top_mode;
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated, and only worse results fail.
    if (r < ARCHIVE_WARN)
      return fail("failed to read the update package: " + archive_text(in.get()));
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";
    auto path = split_path(name);
    if (!path) return std::unexpected(path.error());
    // The first entry fixes the top, and any later entry with another top fails the whole
    // extraction.
    if (!top) {
      top = path->top;
    } else if (*top != path->top) {
      return fail("the update package holds more than one top-level entry: `" + *top + "` and `" +
                  path->top + "`");
    }

    const mode_t type = archive_entry_filetype(entry);
    const char* link = archive_entry_hardlink(entry);
    // A hard-link entry never counts as a folder, whatever type it carries.
    const bool folder = type == AE_IFDIR && link == nullptr;
    // The top folder's own entry is not written. Without one, the destination keeps its current
    // mode.
    if (path->rest.empty()) {
      if (!folder)
        return fail("the top-level entry `" + name + "` of the update package is not a folder");
      top_mode = clean_mode(archive_entry_perm(entry), true);
      continue;
    }
    if (link == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return fail("archive entry `" + name +
                  "` is not a file, folder or symbolic link; the update package may hold no other");
    }
    // Hard-link entries are accepted with a regular-file type or with no type at all.
    if (link != nullptr && type != AE_IFREG && type != 0) {
      return fail("archive entry `" + name + "` is a hard link of an unknown kind");
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // `depth` counts the link's own name, so the folders above it number one less.
      if (target == nullptr || !symlink_stays_inside(path->depth - 1, target)) {
        return fail("archive entry `" + name +
                    "` is a symbolic link that points out of the bundle");
      }
    }

    // The top component is dropped and the entry is written at an absolute path below the
    // destination.
    const std::filesystem::path target = destination / path->rest;
    archive_entry_set_pathname(entry, target.c_str());
    if (link != nullptr) {
      auto link_path = split_path(link);
      if (!link_path) return std::unexpected(link_path.error());
      const std::filesystem::path link_target = destination / link_path->rest;
      // Data written to a hard link lands in the linked file: it must be one of this package.
      if (link_path->top != *top || link_path->rest.empty() ||
          !is_file_inside(link_target, destination)) {
        return fail("archive entry `" + name +
                    "` links to something that is not a file of the package");
      }
      archive_entry_set_hardlink(entry, link_target.c_str());
    }
    // ACLs, extended attributes and file flags are cleared on the entry itself, not only left out
    // by the writer's options.
    archive_entry_set_perm(entry, clean_mode(archive_entry_perm(entry), folder));
    archive_entry_acl_clear(entry);
    archive_entry_xattr_clear(entry);
    archive_entry_set_fflags(entry, 0, 0);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return fail("failed to unpack `" + name + "`: " + archive_text(out.get()));
    }
    // Only entries with a size have data to copy. Folders, symbolic links and size-0 hard links
    // skip it.
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(in.get(), out.get()); !copied) {
        return fail("failed to unpack `" + name + "`: " + copied.error().text);
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return fail("failed to unpack `" + name + "`: " + archive_text(out.get()));
    }
    // This counts the entries below the top, but not the top folder entry.
    ++unpacked;
  }
  // Closing runs the writer's remaining work, so a failure here fails the extraction.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return fail("failed to unpack the update package: " + archive_text(out.get()));
  }
  // Installing an empty bundle would leave the user without the application.
  if (unpacked == 0) return fail("the update package holds no files");
  // This runs after everything inside has been written. For example, a top of 0555 gives the
  // destination 0755.
  if (top_mode && chmod(destination.c_str(), *top_mode) != 0) {
    return fail("failed to set the mode of the new bundle");
  }
  return {};
}

}  // namespace webshell::components
