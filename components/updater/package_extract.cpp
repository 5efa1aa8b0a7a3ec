#include "components/updater/package_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::updater {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// The entry's path without its first component, as "a/b/c"; empty for the top directory.
// Refuses what could leave the destination.
Result<std::string> inner_path(std::string_view path) {
  if (path.empty()) return fail("an archive entry has no name");
  if (path.front() == '/') return fail("archive entry `" + std::string(path) + "` is absolute");
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      return fail("archive entry `" + std::string(path) + "` leads out of the package");
    }
    if (!part.empty()) parts.push_back(part);
    start = slash + 1;
  }
  std::string rest;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (!rest.empty()) rest += '/';
    rest += parts[i];
  }
  return rest;
}

// A regular file reached without passing through a symbolic link that leaves `root`.
bool is_file_inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::canonical(file.parent_path(), ec);
  if (ec) return false;
  auto [r, p] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
  return r == root.end();
}

Result<void> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_OK) return fail(archive_text(in));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) {
      return fail(archive_text(out));
    }
  }
}

}  // namespace

Result<void> extract_package(std::span<const std::uint8_t> bytes,
                             const std::filesystem::path& destination) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("could not start unpacking the update package");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail("failed to read the update package: " + archive_text(in.get()));
  }

  std::size_t unpacked = 0;
  std::optional<mode_t> top_mode;
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN)
      return fail("failed to read the update package: " + archive_text(in.get()));
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";
    auto rest = inner_path(name);
    if (!rest) return std::unexpected(rest.error());
    if (rest->empty()) {
      if (archive_entry_filetype(entry) == AE_IFDIR) top_mode = archive_entry_perm(entry);
      continue;
    }
    const std::filesystem::path target = destination / *rest;
    archive_entry_set_pathname(entry, target.c_str());
    if (const char* link = archive_entry_hardlink(entry); link != nullptr) {
      auto link_rest = inner_path(link);
      if (!link_rest) return std::unexpected(link_rest.error());
      const std::filesystem::path link_target = destination / *link_rest;
      // Data written to a hard link lands in the linked file: it must be one of this package.
      if (link_rest->empty() || !is_file_inside(link_target, destination)) {
        return fail("archive entry `" + name +
                    "` links to something that is not a file of the package");
      }
      archive_entry_set_hardlink(entry, link_target.c_str());
    }
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return fail("failed to unpack `" + name + "`: " + archive_text(out.get()));
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(in.get(), out.get()); !copied) {
        return fail("failed to unpack `" + name + "`: " + copied.error().text);
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return fail("failed to unpack `" + name + "`: " + archive_text(out.get()));
    }
    ++unpacked;
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return fail("failed to unpack the update package: " + archive_text(out.get()));
  }
  // Installing an empty bundle would leave the user without the application.
  if (unpacked == 0) return fail("the update package holds no files");
  // The owner keeps full rights: the next update must be able to move the bundle aside.
  if (top_mode) chmod(destination.c_str(), (*top_mode & 0777) | S_IRWXU);
  return {};
}

}  // namespace webshell::updater
