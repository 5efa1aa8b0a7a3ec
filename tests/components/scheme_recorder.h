// The system's default handler for "http", "https", "mailto" and "tel", replaced inside a
// temporary home by a script that records every address it is given. The home must be the
// process's (applied) before anything touches GLib's user directories.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace corvale::testing {

class SchemeRecorder {
 public:
  explicit SchemeRecorder(const TempHome& home);
  // The addresses handed to the system so far, in order.
  std::vector<std::string> opened() const;
  // For each address handed over, the value of WEBKIT_DISABLE_COMPOSITING_MODE that the handler
  // got, or "unset".
  std::vector<std::string> compositing_variables() const;
  // Waits until at least n addresses were handed over, at most the timeout.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  const TempHome& home_;
  std::filesystem::path log_;
  std::filesystem::path environment_log_;
};

}  // namespace corvale::testing
