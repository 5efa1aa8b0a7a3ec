/*
 * Reads, writes and applies the window-state file. Parsing streams SAX events into StrictReader,
 * which tracks nesting depth (1 is the document, 2 a window's record, 3 the value of an unknown
 * member), a bitmask of the ten keys seen and a depth at which an unknown member is being skipped;
 * any fault sets failed and stops the parse. plan_apply turns a record and the displays into
 * moves, using any_corner_on_display to decide whether the saved place is still reachable. The
 * record_* functions update a record from window events; record_moved and record_maximized_changed
 * share the window's MoveSeries, which merges moves less than kOneMove apart.
 */
#include "components/window_state/window_state_file.h"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "webshell/base/json.h"
#include "webshell/statefile/state_file.h"

namespace webshell::components {
namespace {

// Enumerators follow kFieldNames index for index, because field_named casts the index to Field and
// key() uses the value as a bit in seen_; kOther, index 10, matches no name.
enum class Field {
  kWidth,
  kHeight,
  kX,
  kY,
  kPrevX,
  kPrevY,
  kMaximized,
  kVisible,
  kDecorated,
  kFullscreen,
  kOther
};
// Ten names, so a complete record has seen_ equal to (1 << 10) - 1, that is 1023.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// Any key not among the ten yields kOther, which the reader then skips.
Field field_named(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return static_cast<Field>(i);
  }
  return Field::kOther;
}

// Reads the file with SAX events, because a DOM parse would silently keep the last of two
// equal keys, and a doubled key must spoil the whole file.
class StrictReader final : public nlohmann::json_sax<Json> {
 public:
  // Filled only when a record's object closes with all ten keys seen.
  WindowStateMap map;
  // Set by fail(); parse_window_state rejects the file when it is set, even if sax_parse itself
  // succeeded.
  bool failed = false;

  // A null is never a valid value of the ten members, so it passes only where scalar() allows it.
  bool null() override { return scalar(); }
  // A boolean given to a numeric key, such as "width": true, reaches the default and fails.
  bool boolean(bool value) override {
    if (!value_expected()) return scalar();
    switch (field_) {
      case Field::kMaximized:
        record_.maximized = value;
        break;
      case Field::kVisible:
        record_.visible = value;
        break;
      case Field::kDecorated:
        record_.decorated = value;
        break;
      case Field::kFullscreen:
        record_.fullscreen = value;
        break;
      default:
        return fail();
    }
    return true;
  }
  bool number_integer(number_integer_t value) override {
    if (!value_expected()) return scalar();
    // The sign is passed separately so integer() can reject negative widths and heights.
    return integer(value < 0, static_cast<std::int64_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (!value_expected()) return scalar();
    // Values above the int64 maximum, such as 2^63, fail before the cast.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail();
    }
    return integer(false, static_cast<std::int64_t>(value));
  }
  // Any float fails for a known key, even 1.0, since the JSON text gives it a fraction.
  bool number_float(number_float_t, const string_t&) override {
    if (!value_expected()) return scalar();
    return fail();
  }
  // A string is never a valid value of the ten members.
  bool string(string_t&) override {
    if (!value_expected()) return scalar();
    return fail();
  }
  bool binary(binary_t&) override { return fail(); }

  // An object at depth 2 starts a new record and clears the seen bits; at depth 3 it is allowed
  // only as an unknown member's value, which is then skipped whole; anything else, such as an
  // object as "x", fails.
  bool start_object(std::size_t) override {
    ++depth_;
    if (skip_depth_ != 0) return true;
    if (depth_ == 2) {
      record_ = SavedWindowRecord{};
      seen_ = 0;
      return true;
    }
    if (depth_ == 1) return true;
    if (depth_ == 3 && field_ == Field::kOther) {
      skip_depth_ = depth_;
      return true;
    }
    return fail();
  }
  bool end_object() override {
    // Only closing the object that began the skip ends it; deeper objects inside it leave
    // skip_depth_ set.
    if (skip_depth_ == depth_)
      skip_depth_ = 0;
    else if (skip_depth_ == 0 && depth_ == 2) {
      // A record missing any of the ten keys spoils the file.
      if (seen_ != (1u << kFieldNames.size()) - 1) return fail();
      // Stored under the label taken from the depth-1 key; a later record with the same label
      // replaces it.
      map.insert_or_assign(label_, record_);
    }
    --depth_;
    return true;
  }
  // Arrays are valid only as an unknown member's value or inside a skipped one; a top-level array
  // fails at depth 1.
  bool start_array(std::size_t) override {
    ++depth_;
    if (skip_depth_ != 0) return true;
    if (depth_ == 3 && field_ == Field::kOther) {
      skip_depth_ = depth_;
      return true;
    }
    return fail();
  }
  bool end_array() override {
    if (skip_depth_ == depth_) skip_depth_ = 0;
    --depth_;
    return true;
  }
  // Unknown keys set no bit, so they may repeat; a repeated known key fails.
  bool key(string_t& key) override {
    if (skip_depth_ != 0) return true;
    if (depth_ == 1) {
      label_ = key;
      return true;
    }
    field_ = field_named(key);
    if (field_ == Field::kOther) return true;
    unsigned bit = 1u << static_cast<unsigned>(field_);
    if ((seen_ & bit) != 0) return fail();
    seen_ |= bit;
    return true;
  }
  // Syntax errors also mark the reader failed.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

 private:
  // A value of one of the ten members (not inside a skipped one).
  bool value_expected() const { return skip_depth_ == 0 && depth_ == 2 && field_ != Field::kOther; }
  // A scalar anywhere else: fine inside a skipped member or as an unknown key's value.
  bool scalar() {
    if (skip_depth_ != 0) return true;
    if (depth_ == 2 && field_ == Field::kOther) return true;
    return fail();
  }
  // Width and height must fit uint32 (4294967296 fails); x, y, prev_x and prev_y must fit int32
  // (-2147483649 fails); boolean keys given a number reach the default and fail.
  bool integer(bool negative, std::int64_t value) {
    switch (field_) {
      case Field::kWidth:
      case Field::kHeight: {
        if (negative || value > std::numeric_limits<std::uint32_t>::max()) return fail();
        auto v = static_cast<std::uint32_t>(value);
        (field_ == Field::kWidth ? record_.width : record_.height) = v;
        return true;
      }
      case Field::kX:
      case Field::kY:
      case Field::kPrevX:
      case Field::kPrevY: {
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
          return fail();
        }
        auto v = static_cast<std::int32_t>(value);
        if (field_ == Field::kX)
          record_.x = v;
        else if (field_ == Field::kY)
          record_.y = v;
        else if (field_ == Field::kPrevX)
          record_.prev_x = v;
        else
          record_.prev_y = v;
        return true;
      }
      default:
        return fail();
    }
  }
  // Returning false makes sax_parse stop at the first fault.
  bool fail() {
    failed = true;
    return false;
  }

  // Number of objects and arrays currently open.
  int depth_ = 0;
  // Depth at which the skipped member opened; 0 while nothing is skipped.
  int skip_depth_ = 0;
  std::string label_;
  // The last key read at depth 2, deciding how the next value is taken.
  Field field_ = Field::kOther;
  SavedWindowRecord record_;
  // One bit per Field value, cleared at each record's start.
  unsigned seen_ = 0;
};

// Computed in 64 bits so x plus width cannot overflow: x = 2147483647 with width 10 gives
// 2147483657.
std::int64_t right_edge(std::int64_t start, std::uint64_t length) {
  return start + static_cast<std::int64_t>(length);
}

}  // namespace

Result<WindowStateMap> parse_window_state(std::string_view text) {
  StrictReader reader;
  // With strict set, trailing content after the document also counts as a parse error.
  bool ok =
      Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                      /*strict=*/true);
  if (!ok || reader.failed) return fail("the window-state file is damaged");
  return std::move(reader.map);
}

std::string serialize_window_state(const WindowStateMap& map) {
  Json document = Json::object();
  for (const auto& [label, r] : map) {
    Json record = Json::object();
    record["width"] = r.width;
    record["height"] = r.height;
    record["x"] = r.x;
    record["y"] = r.y;
    record["prev_x"] = r.prev_x;
    record["prev_y"] = r.prev_y;
    record["maximized"] = r.maximized;
    record["visible"] = r.visible;
    record["decorated"] = r.decorated;
    record["fullscreen"] = r.fullscreen;
    document[label] = std::move(record);
  }
  // Two-space indentation; invalid UTF-8 in a label is replaced rather than throwing during the
  // dump.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<WindowStateMap> read_window_state_file(const std::filesystem::path& dir) {
  auto text = state_file::read(dir, kWindowStateFileName, kWindowStateMaxBytes);
  // Read errors such as a missing or oversized file are passed on unchanged.
  if (!text) return std::unexpected(text.error());
  return parse_window_state(*text);
}

Result<void> write_window_state_file(const std::filesystem::path& dir, const WindowStateMap& map) {
  return state_file::write(dir, kWindowStateFileName, serialize_window_state(map),
                           {.temp_name = kWindowStateTempName,
                            .durability = state_file::Durability::kFlush,
                            .create_directory = true});
}

// Half-open test: a window at x = 1900 on a display spanning 0 to 1920 has its left corners
// inside, while a right edge exactly at 1920 is outside; with no monitors the result is false.
bool any_corner_on_display(const SavedWindowRecord& record, std::span<const Monitor> monitors) {
  const std::int64_t left = record.x;
  const std::int64_t top = record.y;
  const std::int64_t right = right_edge(left, record.width);
  const std::int64_t bottom = right_edge(top, record.height);
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const Monitor& monitor : monitors) {
    const std::int64_t m_left = monitor.position.x;
    const std::int64_t m_top = monitor.position.y;
    const std::int64_t m_right = right_edge(m_left, monitor.size.width);
    const std::int64_t m_bottom = right_edge(m_top, monitor.size.height);
    for (const auto& [cx, cy] : corners) {
      if (cx >= m_left && cx < m_right && cy >= m_top && cy < m_bottom) return true;
    }
  }
  return false;
}

ApplyPlan plan_apply(const SavedWindowRecord& record, std::span<const Monitor> monitors,
                     WindowStateFlags flags) {
  ApplyPlan plan;
  // The corner test uses the record's x and y even when the move goes to prev_x and prev_y.
  if (has_flag(flags, WindowStateFlags::kPosition) && any_corner_on_display(record, monitors)) {
    // A maximized record moves to the place it had before maximizing, so un-maximizing later
    // returns there.
    plan.move_to = record.maximized ? PhysicalPosition{record.prev_x, record.prev_y}
                                    : PhysicalPosition{record.x, record.y};
  }
  if (has_flag(flags, WindowStateFlags::kSize)) {
    plan.resize_to = PhysicalSize{record.width, record.height};
  }
  plan.maximize = has_flag(flags, WindowStateFlags::kMaximized) && record.maximized;
  return plan;
}

// Unflagged fields keep the defaults, so with no flags the result equals SavedWindowRecord{},
// which apply treats as no saved record.
SavedWindowRecord first_record(const WindowSnapshot& window, WindowStateFlags flags) {
  SavedWindowRecord record;
  if (has_flag(flags, WindowStateFlags::kSize)) {
    record.width = window.size.width;
    record.height = window.size.height;
  }
  if (has_flag(flags, WindowStateFlags::kPosition)) {
    record.x = window.position.x;
    record.y = window.position.y;
  }
  if (has_flag(flags, WindowStateFlags::kMaximized)) record.maximized = window.maximized;
  if (has_flag(flags, WindowStateFlags::kVisible)) record.visible = window.visible;
  if (has_flag(flags, WindowStateFlags::kDecorations)) record.decorated = window.decorated;
  if (has_flag(flags, WindowStateFlags::kFullscreen)) record.fullscreen = window.fullscreen;
  return record;
}

// Takes the size from the event rather than the snapshot.
void record_resized(SavedWindowRecord& record, PhysicalSize size, const WindowSnapshot& window,
                    WindowStateFlags flags) {
  if (!has_flag(flags, WindowStateFlags::kSize) || window.minimized) return;
  // A maximized window that the user can resize reports its maximized size, which must not
  // replace the size it returns to.
  if (window.decorated && window.resizable && window.maximized) return;
  record.width = size.width;
  record.height = size.height;
}

namespace {

PhysicalPosition place_of(const SavedWindowRecord& record) {
  return {record.x, record.y};
}

bool in_series(const std::optional<MoveSeries>& series, std::chrono::steady_clock::time_point at) {
  // Moves at 999 ms after the last belong to the series; at 1000 ms a new one begins.
  return series && at - series->last < kOneMove;
}

void begin_series(std::optional<MoveSeries>& series, const SavedWindowRecord& record,
                  std::chrono::steady_clock::time_point at) {
  // The series starts from the record's current place and the prev place it had then.
  series = MoveSeries{place_of(record), {record.prev_x, record.prev_y}, at};
}

}  // namespace

void record_moved(SavedWindowRecord& record, PhysicalPosition position,
                  const WindowSnapshot& window, WindowStateFlags flags,
                  std::optional<MoveSeries>& series, std::chrono::steady_clock::time_point at) {
  if (!has_flag(flags, WindowStateFlags::kPosition) || window.minimized) return;
  // Only x and y change; prev_x and prev_y, the place un-maximizing returns to, are kept.
  if (window.maximized) {
    // The moves of a maximized window keep the place it returns to.
    record.x = position.x;
    record.y = position.y;
    return;
  }
  // A window manager repeating where a window is: no move.
  if (position == place_of(record)) return;
  if (!in_series(series, at)) begin_series(series, record, at);
  series->last = at;
  record.x = position.x;
  record.y = position.y;
  // Steps that come back to where they began were no move at all.
  const PhysicalPosition prev = position == series->from ? series->prev_before : series->from;
  record.prev_x = prev.x;
  record.prev_y = prev.y;
}

void record_maximized_changed(SavedWindowRecord& record, const WindowSnapshot& window,
                              WindowStateFlags flags, std::optional<MoveSeries>& series,
                              std::chrono::steady_clock::time_point at) {
  if (!has_flag(flags, WindowStateFlags::kPosition) || window.minimized) return;
  if (window.maximized) {
    // Moves reported just before the new state were the maximize's own: the place it returns
    // to is where they began.
    if (in_series(series, at)) {
      record.x = series->from.x;
      record.y = series->from.y;
    }
    record.prev_x = record.x;
    record.prev_y = record.y;
    // Cleared so the moves of the maximized window do not join the earlier series.
    series.reset();
  } else {
    // The steps that bring it back are one move, from the maximized place.
    begin_series(series, record, at);
  }
}

// Size and position are taken only from a window neither maximized nor minimized, and size only
// when both sides are non-zero; the maximized flag is always copied when flagged.
void record_current(SavedWindowRecord& record, const WindowSnapshot& window,
                    WindowStateFlags flags) {
  if (has_flag(flags, WindowStateFlags::kMaximized)) record.maximized = window.maximized;
  const bool normal = !window.maximized && !window.minimized;
  if (has_flag(flags, WindowStateFlags::kSize) && normal && window.size.width != 0 &&
      window.size.height != 0) {
    record.width = window.size.width;
    record.height = window.size.height;
  }
  if (has_flag(flags, WindowStateFlags::kPosition) && normal) {
    record.x = window.position.x;
    record.y = window.position.y;
  }
  if (has_flag(flags, WindowStateFlags::kVisible)) record.visible = window.visible;
  if (has_flag(flags, WindowStateFlags::kDecorations)) record.decorated = window.decorated;
  if (has_flag(flags, WindowStateFlags::kFullscreen)) record.fullscreen = window.fullscreen;
}

}  // namespace webshell::components
