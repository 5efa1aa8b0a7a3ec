#include "webshell/statefile/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "webshell/statefile/unique_fd.h"

namespace webshell::state_file {
namespace {

using Fd = UniqueFd;

Error error_of(std::string_view what, const std::filesystem::path& path, int code) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

Result<Fd> open_directory(const std::filesystem::path& dir) {
  // O_DIRECTORY refuses anything but a directory before it is opened, so a FIFO there never
  // blocks the open.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_of("cannot open", dir, errno));
  return fd;
}

Result<void> check_name(std::string_view name) {
  if (!is_plain_name(name)) return fail("not a plain file name: " + std::string(name));
  return {};
}

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_of("cannot write", path, errno));
    }
    if (n == 0) return std::unexpected(error_of("cannot write", path, EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Opens the temporary sibling for writing, empty. Anything at its name that is not a regular
// file (a link, a FIFO, a device) is removed first instead of being opened.
Result<Fd> open_temp(int dir_fd, const std::string& temp, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstatat(dir_fd, temp.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
    if (::unlinkat(dir_fd, temp.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(error_of("cannot remove", path, errno));
    }
  }
  Fd fd(::openat(dir_fd, temp.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0666));
  if (fd.get() < 0) return std::unexpected(error_of("cannot create", path, errno));
  // Something replaced the entry between the look and the open.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("not a regular file: " + path.string());
  }
  return fd;
}

}  // namespace

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::string> read(const std::filesystem::path& dir, std::string_view name,
                         std::size_t max_bytes) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  auto dir_fd = open_directory(dir);
  if (!dir_fd) return std::unexpected(dir_fd.error());
  const std::string file(name);
  const std::filesystem::path path = dir / file;
  // O_NONBLOCK: a FIFO opens at once (and is then refused) instead of waiting for a writer.
  Fd fd(::openat(dir_fd->get(), file.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_of("cannot open", path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(error_of("cannot read", path, errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file: " + path.string());
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return fail("too large: " + path.string());
  }
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_of("cannot read", path, errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read; files under /proc report no size at all.
    if (text.size() > max_bytes) return fail("too large: " + path.string());
  }
  return text;
}

Result<void> write(const std::filesystem::path& dir, std::string_view name, std::string_view bytes,
                   const WriteOptions& options) {
  if (auto ok = check_name(name); !ok) return ok;
  if (auto ok = check_name(options.temp_name); !ok) return ok;
  if (options.temp_name == name) return fail("the temporary name equals the file's");
  if (options.create_directory) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);  // a failure shows when it is opened
  }
  auto dir_fd = open_directory(dir);
  if (!dir_fd) return std::unexpected(dir_fd.error());
  const std::string file(name);
  const std::string temp(options.temp_name);
  const std::filesystem::path temp_path = dir / temp;

  auto fd = open_temp(dir_fd->get(), temp, temp_path);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = write_all(fd->get(), bytes, temp_path); !written) return written;
  if (options.durability == Durability::kFlush && ::fsync(fd->get()) != 0) {
    return std::unexpected(error_of("cannot flush", temp_path, errno));
  }
  if (!fd->close()) return std::unexpected(error_of("cannot write", temp_path, errno));
  // The rename replaces whatever entry holds the name (a link is replaced, not followed).
  if (::renameat(dir_fd->get(), temp.c_str(), dir_fd->get(), file.c_str()) != 0) {
    return std::unexpected(error_of("cannot replace", dir / file, errno));
  }
  if (options.durability == Durability::kFlush) (void)::fsync(dir_fd->get());
  return {};
}

Result<void> remove(const std::filesystem::path& dir, std::string_view name) {
  if (auto ok = check_name(name); !ok) return ok;
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (dir_fd.get() < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(error_of("cannot open", dir, errno));
  }
  const std::string file(name);
  if (::unlinkat(dir_fd.get(), file.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(error_of("cannot remove", dir / file, errno));
  }
  return {};
}

}  // namespace webshell::state_file
