// Reports when top-level windows appear on the display, for the start-up benchmark: one line
// "<CLOCK_MONOTONIC seconds> <window id> <_NET_WM_PID or 0>" per map of a child of the root
// window that is not override-redirect. Prints "ready" once it listens. Runs until killed or
// until the display goes away.
//   map_watch
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// A window may be gone again before its property is read; that is no reason to stop watching.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreeDeleter {
  void operator()(unsigned char* data) const { XFree(data); }
};

unsigned long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &raw) != Success) {
    return 0;
  }
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (type != XA_CARDINAL || format != 32 || count != 1 || !data) return 0;
  // Format 32 properties come back as longs.
  return *reinterpret_cast<unsigned long*>(data.get());
}

}  // namespace

int main() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(display.get());
  Atom pid_atom = XInternAtom(display.get(), "_NET_WM_PID", False);
  XSelectInput(display.get(), root, SubstructureNotifyMask);
  XSync(display.get(), False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display.get(), &event);
    if (event.type != MapNotify || event.xmap.override_redirect) continue;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long pid = window_pid(display.get(), event.xmap.window, pid_atom);
    std::printf("%lld.%09ld %lu %lu\n", static_cast<long long>(now.tv_sec), now.tv_nsec,
                static_cast<unsigned long>(event.xmap.window), pid);
    std::fflush(stdout);
  }
}
