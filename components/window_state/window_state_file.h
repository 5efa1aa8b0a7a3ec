// The window-state file: its records, its strict reading, its exact layout, reading and
// replacing it on disk, and the decisions taken from it. No window and no backend, so they are
// tested on their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "webshell/base/result.h"
#include "webshell/core/geometry.h"

namespace webshell::components {

enum class WindowStateFlags : unsigned {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
};
constexpr WindowStateFlags operator|(WindowStateFlags a, WindowStateFlags b) {
  return static_cast<WindowStateFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_flag(WindowStateFlags set, WindowStateFlags flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}
constexpr WindowStateFlags kAllWindowStateFlags =
    WindowStateFlags::kSize | WindowStateFlags::kPosition | WindowStateFlags::kMaximized |
    WindowStateFlags::kVisible | WindowStateFlags::kDecorations | WindowStateFlags::kFullscreen;

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";
// Written first and renamed over the file, so the file is never seen half written.
inline constexpr std::string_view kWindowStateTempName = ".window-state.json.tmp";
// Far beyond any real file; a larger one is treated as damaged instead of read into memory.
inline constexpr std::size_t kWindowStateMaxBytes = 16u << 20;

// One window's saved geometry; members in the order they are written.
struct SavedWindowRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const SavedWindowRecord&) const = default;
};

// Window label to its record.
using WindowStateMap = std::map<std::string, SavedWindowRecord>;

// Strict: every record needs all ten keys exactly once with a value of its type and range;
// other keys are skipped. Any fault is an error (the caller then starts from an empty map).
Result<WindowStateMap> parse_window_state(std::string_view text);

// Two-space indentation, "{}" when empty, no line break at the end.
std::string serialize_window_state(const WindowStateMap& map);

// The file in `dir`: an error when it is missing, not a regular file, too large or damaged.
Result<WindowStateMap> read_window_state_file(const std::filesystem::path& dir);
// Replaces the file in `dir` (created with its parents when missing) through its temporary
// sibling, flushed to disk first: it is written once, at the end of a run.
Result<void> write_window_state_file(const std::filesystem::path& dir, const WindowStateMap& map);

// What a window currently looks like, as far as the record is concerned.
struct WindowSnapshot {
  PhysicalSize size;
  PhysicalPosition position;
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool resizable = true;
  bool fullscreen = false;
};

// Whether any corner of the rectangle (x, y)-(x + width, y + height) lies on a display:
// left and top edges inside, right and bottom edges outside.
bool any_corner_on_display(const SavedWindowRecord& record, std::span<const Monitor> monitors);

// What applying a saved record to a new window does, in this order.
struct ApplyPlan {
  std::optional<PhysicalPosition> move_to;
  std::optional<PhysicalSize> resize_to;
  bool maximize = false;
};
ApplyPlan plan_apply(const SavedWindowRecord& record, std::span<const Monitor> monitors,
                     WindowStateFlags flags);

// The record a window gets when it has none: the default with the window's current state.
SavedWindowRecord first_record(const WindowSnapshot& window, WindowStateFlags flags);

// A window manager reports one move in steps (reparenting, a change of decorations, the moves
// that come with a maximize, before or after its new state) and a drag in many: moves that
// follow each other within kOneMove are one move, from where the first began.
inline constexpr std::chrono::milliseconds kOneMove{1000};
struct MoveSeries {
  PhysicalPosition from;
  PhysicalPosition prev_before;
  std::chrono::steady_clock::time_point last;
};

// Recording from window events. `series` is the window's own, kept between the calls.
void record_resized(SavedWindowRecord& record, PhysicalSize size, const WindowSnapshot& window,
                    WindowStateFlags flags);
void record_moved(SavedWindowRecord& record, PhysicalPosition position,
                  const WindowSnapshot& window, WindowStateFlags flags,
                  std::optional<MoveSeries>& series, std::chrono::steady_clock::time_point at);
// The window has been maximized or un-maximized (`window` is its state afterwards).
void record_maximized_changed(SavedWindowRecord& record, const WindowSnapshot& window,
                              WindowStateFlags flags, std::optional<MoveSeries>& series,
                              std::chrono::steady_clock::time_point at);
// At a close request and at exit.
void record_current(SavedWindowRecord& record, const WindowSnapshot& window,
                    WindowStateFlags flags);

}  // namespace webshell::components
