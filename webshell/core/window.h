// Windows and web views. Each web window is one native window holding one web view, known by
// its label. These handles are plain values usable from any thread: every operation looks the
// window up by label and runs its UI work on the main thread, waiting for the answer.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webshell/base/result.h"
#include "webshell/core/app_handle.h"
#include "webshell/core/geometry.h"
#include "webshell/url/url.h"

namespace webshell {

// What every handle below holds: the application and the window's label. The three handle
// types stay apart, so an operation on a native window cannot be handed a web view.
class LabelledHandle {
 public:
  LabelledHandle() = default;
  LabelledHandle(ApplicationHandle app, std::string label)
      : app_(std::move(app)), label_(std::move(label)) {}
  const ApplicationHandle& app() const { return app_; }
  const std::string& label() const { return label_; }

 private:
  ApplicationHandle app_;
  std::string label_;
};

// The label of a web view equals its window's label in this shell.
class WebView : public LabelledHandle {
 public:
  using LabelledHandle::LabelledHandle;
};

class NativeWindow : public LabelledHandle {
 public:
  using LabelledHandle::LabelledHandle;
};

class WebWindow : public LabelledHandle {
 public:
  using LabelledHandle::LabelledHandle;
  WebView webview() const { return WebView(app(), label()); }
  NativeWindow native() const { return NativeWindow(app(), label()); }
};

// ---- events and hooks -------------------------------------------------------------------

enum class PageLoadPhase { kStarted, kFinished };

struct PageLoadEvent {
  url::Url url;
  PageLoadPhase phase = PageLoadPhase::kStarted;
};

struct NativeWindowEvent {
  enum class Kind {
    kCloseRequested,
    kDestroyed,
    kFocused,
    kUnfocused,
    kMoved,
    kResized,
    kMaximizedChanged,
    kMinimizedChanged,
  };
  Kind kind = Kind::kCloseRequested;
  PhysicalPosition position;  // kMoved
  PhysicalSize size;          // kResized
};

struct DownloadRequested {
  url::Url url;
  // Proposed by the web view; the hook may replace it.
  std::filesystem::path destination;
};
struct DownloadFinished {
  url::Url url;
  std::optional<std::filesystem::path> path;
  bool success = false;
  std::optional<std::string> error;  // why it failed, when the web view says
};
using WebDownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// Opaque: lets a popup's web view be created related to its opener's.
struct OpenerConfiguration {
  std::shared_ptr<void> token;
};

struct WindowOpenRequest {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  OpenerConfiguration opener;
};

struct WindowOpenDecision {
  // Absent: deny. Present: the page's request is carried out in this window.
  std::optional<WebWindow> create;
  static WindowOpenDecision deny() { return {}; }
};

using PageLoadHook = std::function<void(const WebView&, const PageLoadEvent&)>;
using TitleChangedHook = std::function<void(const WebView&, const std::string&)>;
// Requested: true lets the download go on to the (possibly replaced) destination, false
// cancels it. Finished: the answer is ignored.
using DownloadHook = std::function<bool(const WebView&, WebDownloadEvent&)>;
using NewWindowHook = std::function<WindowOpenDecision(const url::Url&, WindowOpenRequest)>;
using WindowListener = std::function<void(const NativeWindowEvent&)>;
// A navigation the page starts in its view (a link, a location change, a redirect; not a new
// window): true when the hook took the address, and the view then stays on its page.
using NavigationHook = std::function<bool(const url::Url&)>;

struct WebWindowOptions {
  std::string label;
  url::Url url;  // remote address or an address on the local scheme ("app://localhost/...")
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  // Whether the shell takes files dragged onto the web view itself.
  bool file_drop_handler = true;
  std::optional<OpenerConfiguration> opener;
  TitleChangedHook title_changed_hook;
  DownloadHook download_hook;
  NewWindowHook new_window_hook;
  PageLoadHook page_load_hook;
  NavigationHook navigation_hook;
};

// ---- operations (carried out by the backend) ---------------------------------------------

std::optional<WebWindow> find_web_window(const ApplicationHandle& app, std::string_view label);
// Every web window, keyed by label.
std::map<std::string, WebWindow> list_web_windows(const ApplicationHandle& app);
Result<bool> has_focus(const WebWindow& window);
Result<WebWindow> new_web_window(const ApplicationHandle& app, WebWindowOptions options);
void add_window_listener(const WebWindow& window, WindowListener listener);

NativeWindow host_window(const WebView& view);
std::string window_label(const NativeWindow& window);
Result<void> set_window_title(const NativeWindow& window, std::string_view title);
Result<std::string> window_title(const NativeWindow& window);
Result<void> close_window(const NativeWindow& window);
// Shows the window if hidden, de-iconifies it and asks the window manager to raise and focus
// it; how far that goes is the window manager's choice (focus-stealing prevention).
Result<void> present_window(const NativeWindow& window);

// The address the web view shows, parsed.
Result<url::Url> current_url(const WebView& view);
// Runs a script in the page's top frame; the script's result is not awaited.
Result<void> run_script(const WebView& view, std::string_view script);
Result<void> navigate_to(const WebView& view, const url::Url& address);
Result<void> reload_page(const WebView& view);
Result<void> set_page_zoom(const WebView& view, double factor);

// Geometry and state, in physical pixels.
Result<PhysicalSize> inner_size(const NativeWindow& window);
Result<PhysicalSize> outer_size(const NativeWindow& window);
Result<PhysicalPosition> inner_position(const NativeWindow& window);
Result<PhysicalPosition> outer_position(const NativeWindow& window);
Result<double> scale_factor(const NativeWindow& window);
Result<bool> is_maximized(const NativeWindow& window);
Result<bool> is_minimized(const NativeWindow& window);
Result<bool> is_fullscreen(const NativeWindow& window);
Result<bool> is_decorated(const NativeWindow& window);
Result<bool> is_resizable(const NativeWindow& window);
Result<bool> is_visible(const NativeWindow& window);
Result<bool> is_focused(const NativeWindow& window);
Result<void> set_outer_position(const NativeWindow& window, PhysicalPosition position);
Result<void> set_inner_size(const NativeWindow& window, PhysicalSize size);
Result<void> maximize(const NativeWindow& window);
Result<std::vector<Monitor>> available_monitors(const ApplicationHandle& app);
Result<std::optional<Monitor>> primary_monitor(const ApplicationHandle& app);
// "light" or "dark".
Result<std::string> window_theme(const NativeWindow& window);

}  // namespace webshell
