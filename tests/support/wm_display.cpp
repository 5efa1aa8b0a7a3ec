/*
 * Starts a private Xvfb server with openbox on it, then queries and drives windows through Xlib
 * using EWMH properties. The constructor goes step by step: it reads the display number Xvfb
 * prints, opens a connection, starts openbox with env(), and waits until openbox announces itself.
 * ready() is true only when every step succeeded, and each query returns nothing or false without
 * a connection. The destructor closes the connection, then stops openbox and then Xvfb, each with
 * SIGTERM and a bounded wait.
 */
#include "tests/support/wm_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <initializer_list>
#include <thread>
#include <vector>

#include "tests/support/load_allowance.h"

namespace corvale::testing {
namespace {

using namespace std::chrono_literals;

Display* dpy(void* display) {
  return static_cast<Display*>(display);
}

// A property of 32-bit items (longs on the client side, as Xlib hands them over).
std::vector<long> long_property(Display* display, Window window, const char* name, Atom type) {
  // Reads at most 1024 items (the length is counted in 32-bit units). On failure, on no data or on
  // a format other than 32, the result is empty.
  Atom property = XInternAtom(display, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands format-32 data over as an array of C long, which is 8 bytes on 64-bit systems, so
    // it is read as long.
    if (format == 32) {
      auto* items = reinterpret_cast<long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom property = XInternAtom(display, "_NET_WM_NAME", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    // UTF8_STRING has format 8, so count is the byte length. A missing title gives an empty
    // string.
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

// Openbox sets _NET_SUPPORTING_WM_CHECK once it manages the screen.
bool wm_running(Display* display) {
  // The root property names a check window, and that window's _NET_WM_NAME must read "Openbox"
  // before the manager counts as running.
  auto check =
      long_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return !check.empty() && check[0] != 0 &&
         title_of(display, static_cast<Window>(check[0])) == "Openbox";
}

void send_client_message(Display* display, Window to, Window about, const char* type,
                         std::initializer_list<long> data, long mask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  int i = 0;
  for (long item : data) event.xclient.data.l[i++] = item;
  XSendEvent(display, to, False, mask, &event);
  XFlush(display);
}

// X errors (a window that went away between two calls) are answered, not fatal.
int ignore_errors(Display*, XErrorEvent*) {
  // Returning 0 lets the process continue; Xlib's default handler would print the error and exit.
  return 0;
}

}  // namespace

// Polls every 50 ms under the load allowance. done() is checked before the deadline, so a
// condition already true returns at once.
bool WmDisplay::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + with_load_allowance(timeout);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

WmDisplay::WmDisplay(int width, int height) {
  // The handler is process-wide and is set before any Xlib call, so every later X error here goes
  // through it.
  XSetErrorHandler(ignore_errors);
  // Xvfb picks a free display number and writes it to standard output.
  server_ = std::make_unique<ChildProcess>(
      "/usr/bin/Xvfb",
      std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24",
                               "-nolisten", "tcp"});
  std::string number;
  // The number counts only once its newline has arrived, so a partly written number is never used.
  wait_until(
      [&] {
        std::string out = server_->stdout_text();
        auto end = out.find('\n');
        if (end == std::string::npos) return false;
        number = out.substr(0, end);
        return true;
      },
      30s);
  // Without a number, display_ stays null and ready() reports failure; the destructor still stops
  // Xvfb.
  if (number.empty()) return;
  name_ = ":" + number;
  Display* display = nullptr;
  wait_until(
      [&] {
        display = XOpenDisplay(name_.c_str());
        return display != nullptr;
      },
      30s);
  if (display == nullptr) return;
  wm_ = std::make_unique<ChildProcess>("/usr/bin/openbox", std::vector<std::string>{"--sm-disable"},
                                       env());
  // display_ is never set on this path, so the connection is closed here; the destructor would not
  // close it.
  if (!wait_until([&] { return wm_running(display); }, 30s)) {
    XCloseDisplay(display);
    return;
  }
  display_ = display;
}

WmDisplay::~WmDisplay() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
  if (wm_) {
    wm_->signal(SIGTERM);
    wm_->wait_for_exit(5s);
  }
  if (server_) {
    server_->signal(SIGTERM);
    server_->wait_for_exit(5s);
  }
}

std::map<std::string, std::optional<std::string>> WmDisplay::env() const {
  // A display of our own: no authority file, no session of the outer display.
  return {{"DISPLAY", name_}, {"XAUTHORITY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
}

std::optional<unsigned long> WmDisplay::find_window(const std::string& title,
                                                    std::chrono::milliseconds timeout) const {
  if (display_ == nullptr) return std::nullopt;
  std::optional<unsigned long> found;
  // Polls _NET_CLIENT_LIST, so only windows openbox manages are seen. The first exact title match
  // wins, and found stays empty on timeout.
  wait_until(
      [&] {
        Display* display = dpy(display_);
        for (long client :
             long_property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
          if (title_of(display, static_cast<Window>(client)) == title) {
            found = static_cast<unsigned long>(client);
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<XRect> WmDisplay::client_rect(unsigned long window) const {
  if (display_ == nullptr) return std::nullopt;
  Display* display = dpy(display_);
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  // XGetGeometry gives a position relative to the parent, which is the frame under a reparenting
  // manager. The root position therefore comes from translating the client's origin.
  if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth)) {
    return std::nullopt;
  }
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  if (!XTranslateCoordinates(display, window, root, 0, 0, &root_x, &root_y, &child)) {
    return std::nullopt;
  }
  return XRect{root_x, root_y, static_cast<int>(width), static_cast<int>(height)};
}

std::optional<XRect> WmDisplay::frame_rect(unsigned long window) const {
  auto client = client_rect(window);
  if (!client) return std::nullopt;
  // left, right, top, bottom
  auto extents = long_property(dpy(display_), window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (extents.size() != 4) return client;
  // Example: extents 1,1,20,4 on a client at (100,120) of size 640x480 give a frame at (99,100) of
  // size 642x504.
  return XRect{client->x - static_cast<int>(extents[0]), client->y - static_cast<int>(extents[2]),
               client->width + static_cast<int>(extents[0] + extents[1]),
               client->height + static_cast<int>(extents[2] + extents[3])};
}

std::optional<XRect> WmDisplay::work_area() const {
  if (display_ == nullptr) return std::nullopt;
  auto area =
      long_property(dpy(display_), DefaultRootWindow(dpy(display_)), "_NET_WORKAREA", XA_CARDINAL);
  if (area.size() < 4) return std::nullopt;
  return XRect{static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
               static_cast<int>(area[3])};
}

bool WmDisplay::is_maximized(unsigned long window) const {
  if (display_ == nullptr) return false;
  Display* display = dpy(display_);
  Atom vert = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  Atom horz = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  bool v = false;
  bool h = false;
  for (long atom : long_property(display, window, "_NET_WM_STATE", XA_ATOM)) {
    v = v || static_cast<Atom>(atom) == vert;
    h = h || static_cast<Atom>(atom) == horz;
  }
  return v && h;
}

// The data is the action (1 adds, 0 removes), both maximize atoms and the source. The substructure
// masks on the root reach the window manager that redirects it.
void WmDisplay::set_maximized(unsigned long window, bool maximized) const {
  if (display_ == nullptr) return;
  Display* display = dpy(display_);
  // To the root window, as pagers and title-bar buttons ask; source 2: the user.
  send_client_message(
      display, DefaultRootWindow(display), window, "_NET_WM_STATE",
      {maximized ? 1L : 0L,
       static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
       static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2L},
      SubstructureRedirectMask | SubstructureNotifyMask);
}

void WmDisplay::request_close(unsigned long window) const {
  if (display_ == nullptr) return;
  Display* display = dpy(display_);
  // With no event mask, X delivers the event to the client that owns the window. The data is the
  // WM_DELETE_WINDOW atom and a timestamp.
  send_client_message(display, window, window, "WM_PROTOCOLS",
                      {static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False)),
                       static_cast<long>(CurrentTime)},
                      NoEventMask);
}

}  // namespace corvale::testing
