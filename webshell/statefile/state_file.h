// Small files the program keeps for itself (the last address, the window state) and the few
// files it reads beside its executable. Every file is named by a directory and one plain name
// inside it, and is reached only through that directory:
//
// - reads take a regular file only, never a symbolic link, FIFO, device or directory, and never
//   more than a given number of bytes; opening never blocks;
// - writes go to a temporary sibling in the same directory, which then replaces the file by a
//   rename, so the file holds either its old or its new content, whatever happens in between
//   (a kill, a full disk); a symbolic link or special file at the temporary name is removed,
//   never followed or opened for writing;
// - nothing follows a symbolic link in place of the file, so no write lands outside the
//   directory. The directory itself may be a link (a user's choice).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "webshell/base/result.h"

namespace webshell::state_file {

// Whether a write waits until the bytes are on stable storage before the rename (and the
// rename itself after it). Worth it for a file written once per run; not for one rewritten
// after every page load on the UI thread.
enum class Durability { kNone, kFlush };

struct WriteOptions {
  // The sibling written first; the same directory, a plain name.
  std::string_view temp_name;
  Durability durability = Durability::kNone;
  // Creates the directory and its missing parents first (mode 0777 before the umask).
  bool create_directory = true;
};

// The whole content of `dir`/`name`: an error when it is missing, not a regular file (a
// symbolic link included), larger than `max_bytes`, or unreadable.
Result<std::string> read(const std::filesystem::path& dir, std::string_view name,
                         std::size_t max_bytes);

// Replaces `dir`/`name` with `bytes` through the temporary sibling. On an error the file keeps
// its former content; a partly written temporary file may stay behind.
Result<void> write(const std::filesystem::path& dir, std::string_view name, std::string_view bytes,
                   const WriteOptions& options);

// Removes the directory entry `dir`/`name` (a link itself, never its target). A missing entry
// counts as removed.
Result<void> remove(const std::filesystem::path& dir, std::string_view name);

// Whether the name is one plain component: not empty, no "/", not "." or "..".
bool is_plain_name(std::string_view name);

}  // namespace webshell::state_file
