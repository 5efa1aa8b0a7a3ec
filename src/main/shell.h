// The desktop shell's managed state, registered by main before anything else.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "webshell/url/url.h"

namespace corvale {

inline constexpr double DEFAULT_ZOOM = 1.0;

// A value behind its own mutex. Moving it (only while the state is being registered, before
// any other thread exists) moves the value and gives the copy a fresh mutex.
template <class T>
struct Guarded {
  Guarded() = default;
  explicit Guarded(T initial) : value(std::move(initial)) {}
  Guarded(Guarded&& other) noexcept : value(std::move(other.value)) {}
  Guarded& operator=(Guarded&&) = delete;

  mutable std::mutex mutex;
  T value{};
};

struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const noexcept {
    return std::filesystem::hash_value(path);
  }
};

// Destinations of unfinished downloads, so that two downloads never get the same path.
struct DownloadReservations {
  // A download's request address (serialised) -> its reserved destinations, oldest first.
  std::unordered_map<std::string, std::deque<std::filesystem::path>> by_url;
  // Every destination whose download has not finished yet.
  std::unordered_set<std::filesystem::path, PathHash> reserved;
};

// Recent crashes of the page of each web view ("label address"), oldest first.
using CrashTimes = std::map<std::string, std::deque<std::chrono::steady_clock::time_point>>;

struct Shell {
  explicit Shell(webshell::url::Url start) : start_url(std::move(start)) {}

  webshell::url::Url start_url;  // read-only after start
  // The factor every zoom action starts from, whichever window it targets.
  Guarded<double> zoom{DEFAULT_ZOOM};
  Guarded<DownloadReservations> downloads;
  // The number of the next popup; its label is "popup-" and the number, never reused.
  Guarded<std::uint64_t> next_popup{0};
  Guarded<CrashTimes> crashes;
};

}  // namespace corvale
