/*
 * Keeps a process-wide, mutex-guarded list of the environment variables the shell itself set. It
 * builds a child environment from the current one with those names left out. Variables the user
 * had already set are never recorded, so children still inherit them.
 */
#include "webshell/core/engine_environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace webshell {
namespace {

// The environment is one per process, and so is this record of what the shell put into it.
struct Record {
  std::mutex mutex;
  std::vector<std::string> names;
};

Record& record() {
  static Record instance;
  return instance;
}

}  // namespace

void set_engine_environment(const char* name, const char* value) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  // A value the user set wins: the variable is left alone and not recorded, so it still reaches
  // children.
  if (std::getenv(name) != nullptr) return;
  // A failed setenv records nothing, so the list holds only names that really entered the
  // environment.
  if (setenv(name, value, 1) != 0) return;
  r.names.emplace_back(name);
}

std::vector<std::string> engine_environment_names() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.names;
}

std::vector<std::string> environment_for_children() {
  std::vector<std::string> names = engine_environment_names();
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // An entry without '=' gives npos, so the whole text counts as the name.
    std::string_view name = text.substr(0, text.find('='));
    bool own =
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n == name; });
    if (!own) entries.emplace_back(text);
  }
  return entries;
}

}  // namespace webshell
