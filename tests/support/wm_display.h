// A private virtual display (Xvfb) with openbox managing its windows, for tests where a window
// manager changes the outcome (placement, maximizing, frames, configure events that arrive
// late). Programs started with `env()` show their windows there.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace corvale::testing {

struct XRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class WmDisplay {
 public:
  // Starts Xvfb (one screen of this size) and openbox on it, and waits (bounded) until openbox
  // manages windows. `ready()` tells whether that worked.
  explicit WmDisplay(int width = 1920, int height = 1080);
  ~WmDisplay();
  WmDisplay(const WmDisplay&) = delete;
  WmDisplay& operator=(const WmDisplay&) = delete;

  bool ready() const { return display_ != nullptr; }
  // ":N"
  const std::string& name() const { return name_; }
  // DISPLAY for child processes.
  std::map<std::string, std::optional<std::string>> env() const;

  // The first managed window whose title is exactly this, polled for at most the timeout.
  std::optional<unsigned long> find_window(const std::string& title,
                                           std::chrono::milliseconds timeout) const;
  // The client area in root coordinates, and the outer frame the window manager drew around it.
  std::optional<XRect> client_rect(unsigned long window) const;
  std::optional<XRect> frame_rect(unsigned long window) const;
  // _NET_WORKAREA of the first desktop.
  std::optional<XRect> work_area() const;
  bool is_maximized(unsigned long window) const;
  // Asks the window manager to maximize or restore the window, as its title-bar button does.
  void set_maximized(unsigned long window, bool maximized) const;
  // Asks the window to close, as its title-bar close button does (WM_DELETE_WINDOW).
  void request_close(unsigned long window) const;
  // Waits until the condition holds, at most the timeout.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> wm_;
  void* display_ = nullptr;  // Display*
};

}  // namespace corvale::testing
