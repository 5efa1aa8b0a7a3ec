#!/usr/bin/env python3
"""Start-up time and memory of a web-view window on a loopback page.

Measures, for each program and compositing setting, the time from exec to the window's first
map (bench_map_watch sees it on the display) and to the page's load event (the page fetches
"/loaded" from its load handler, and the loopback service notes when that request arrives), and
the memory a second after load: PSS summed over the whole process tree, WebKit's web and
network processes included. Runs are interleaved; medians are reported.

With --corvale, corvale-desktop also starts with its service down, in two ways: the port
closed (a bound socket that does not listen, so connects are refused at once) and connections
that hang (a listener with a full accept backlog, so new connects never complete). It then
opens the offline page, whose load nothing outside the program can see, so every corvale-desktop
scenario is compared at the window's first map: the main window is created and shown right
after the reachability probe has answered, whatever address it shows. For the down cases PSS is
taken a second after the map.

Run it under a display, e.g.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
      bench/startup/startup_bench.py --build build [--corvale build/src/main/corvale-desktop]
          [--corvale-only]
With --screenshots DIR it also saves one screenshot per program and setting and compares the
compositing settings pixel by pixel (ImageMagick's compare).
"""
import argparse
import http.server
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>service</title>
<style>
  body { font: 16px sans-serif; margin: 24px; background: linear-gradient(#fff, #e8eef8); }
  .card { width: 420px; padding: 16px; border-radius: 12px; box-shadow: 0 4px 16px rgba(0,0,0,.3);
          background: #fff; transform: rotate(-2deg); opacity: .92; }
  .bar { height: 24px; width: 60%; background: #3b6fd8; border-radius: 6px; margin-top: 12px; }
</style></head>
<body><h1>Corvale</h1>
<div class="card"><p>Some text, a shadow, a rotation and transparency.</p><div class="bar"></div></div>
<script>addEventListener('load', () => { fetch('/loaded?t=' + Date.now()); });</script>
</body></html>
"""


SCREENSHOT_DELAY = 8.0
# The program's reachability wait and the goals for the service-down start-up.
PROBE_WAIT = 2.25
CLOSED_PORT_SLACK = 0.1


class Service:
    def __init__(self):
        self.loaded = []
        self.cond = threading.Condition()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/loaded"):
                    with service.cond:
                        service.loaded.append(time.monotonic())
                        service.cond.notify_all()
                    body, kind = b"", "text/plain"
                elif self.path == "/":
                    body, kind = PAGE, "text/html; charset=utf-8"
                else:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def wait_loaded(self, count, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.loaded) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.loaded[count - 1]


class MapWatch:
    """bench_map_watch on the display: the monotonic time of each top-level map, by process."""

    def __init__(self, path):
        self.maps = []
        self.cond = threading.Condition()
        self.process = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("bench_map_watch did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            parts = line.split()
            if len(parts) != 3:
                continue
            with self.cond:
                self.maps.append((float(parts[0]), int(parts[2])))
                self.cond.notify_all()

    def wait_map(self, pids, timeout):
        """The first map of a window of one of pids (None for any window), or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for at, pid in self.maps:
                    if pids is None or pid in pids:
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def clear(self):
        with self.cond:
            self.maps.clear()

    def close(self):
        self.process.kill()
        self.process.wait()


class ClosedPort:
    """A loopback port that refuses connections: bound, so nobody else takes it, never listening."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d/" % self.sock.getsockname()[1]


class HangingPort:
    """A loopback listener whose accept backlog is full and never drained, so the kernel drops
    every further SYN and a new connect neither completes nor fails until its own time-out."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        self.address = self.sock.getsockname()
        self.url = "http://127.0.0.1:%d/" % self.address[1]
        self.fillers = []
        for _ in range(16):
            if not self._connects(0.3):
                return
        raise RuntimeError("the accept backlog of the hanging listener does not fill")

    def _connects(self, timeout):
        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        client.settimeout(timeout)
        try:
            client.connect(self.address)
        except (socket.timeout, OSError):
            client.close()
            return False
        self.fillers.append(client)
        return True


def tree(root):
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        try:
            for tid in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def stop(process):
    """Ends the whole tree and waits until every process of it is gone, so that no process of
    one run shares pages with (and lowers the PSS of) the next."""
    pids = tree(process.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            continue
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p) for p in pids):
            time.sleep(0.05)
        if not any(os.path.exists("/proc/%d" % p) for p in pids):
            break


def one_run(name, command, env_extra, service, screenshot_dir, watch, waits_for_load):
    """Returns (seconds to first map, seconds to load or None, PSS in MiB)."""
    home = tempfile.mkdtemp(prefix="corvale-bench-")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "CORVALE_DESKTOP_URL": service.url,
    })
    env.update(env_extra)
    before = len(service.loaded)
    watch.clear()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        loaded = None
        if waits_for_load:
            loaded = service.wait_loaded(before + 1, 60)
            if loaded is None:
                raise RuntimeError("%s: no load within 60 s" % name)
        # Only this run's program has windows on the display; the pid, when the window carries
        # one, guards against a straggler of the run before.
        mapped = watch.wait_map(set(tree(process.pid)) | {0}, 60)
        if mapped is None:
            raise RuntimeError("%s: no window within 60 s" % name)
        time.sleep(1.0)
        pss = sum(pss_kib(pid) for pid in tree(process.pid))
        if screenshot_dir:
            shot = os.path.join(screenshot_dir, name.replace(" ", "_") + ".png")
            if not os.path.exists(shot):
                # Software GL paints the composited page seconds after load; wait for it.
                time.sleep(SCREENSHOT_DELAY)
                subprocess.run(["import", "-window", "root", shot], check=False)
        return (mapped - start, None if loaded is None else loaded - start, pss / 1024.0)
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)


def median_or_dash(values, form="%.3f"):
    values = [v for v in values if v is not None]
    return form % statistics.median(values) if values else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build directory with bench/startup")
    parser.add_argument("--corvale", help="path of corvale-desktop (optional)")
    parser.add_argument("--corvale-only", action="store_true",
                        help="leave out the bare and shell windows")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--warm-up", type=int, default=1,
                        help="untimed runs of each program first (session bus services, caches)")
    parser.add_argument("--screenshots", help="folder for screenshots")
    args = parser.parse_args()

    bench = os.path.join(args.build, "bench", "startup")
    service = Service()
    watch = MapWatch(os.path.join(bench, "bench_map_watch"))
    # (name, command, extra environment, whether the service's page loads)
    programs = []
    if not args.corvale_only:
        for setting in ("on", "off"):
            programs.append(("bare window, compositing " + setting,
                             [os.path.join(bench, "bench_bare_window"), service.url,
                              "--compositing=" + setting], {}, True))
            programs.append(("shell window, compositing " + setting,
                             [os.path.join(bench, "bench_shell_window"), service.url,
                              "--compositing=" + setting], {}, True))
    down = []
    if args.corvale:
        closed, hanging = ClosedPort(), HangingPort()
        up_name = "corvale-desktop (built default), service up"
        closed_name = "corvale-desktop, service down: port closed"
        hang_name = "corvale-desktop, service down: connections hang"
        programs.append((up_name, [args.corvale], {}, True))
        programs.append((closed_name, [args.corvale], {"CORVALE_DESKTOP_URL": closed.url}, False))
        programs.append((hang_name, [args.corvale], {"CORVALE_DESKTOP_URL": hanging.url}, False))
        down = [(closed_name, CLOSED_PORT_SLACK), (hang_name, PROBE_WAIT)]
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    results = {name: [] for name, _, _, _ in programs}
    try:
        for _ in range(args.warm_up):
            for name, command, env, loads in programs:
                one_run(name, command, env, service, None, watch, loads)
        for run in range(args.runs):
            for name, command, env, loads in programs:
                results[name].append(one_run(name, command, env, service, args.screenshots,
                                             watch, loads))
            print("run %d of %d done" % (run + 1, args.runs), file=sys.stderr)
    finally:
        watch.close()

    print("| program | first map (s, median) | load (s, median) | PSS (MiB, median) | runs |")
    print("|---|---|---|---|---|")
    for name, _, _, _ in programs:
        rows = results[name]
        print("| %s | %s | %s | %s | %d |" % (
            name, median_or_dash([m for m, _, _ in rows]), median_or_dash([l for _, l, _ in rows]),
            median_or_dash([p for _, _, p in rows], "%.0f"), len(rows)))

    if down:
        # Runs are interleaved, so run i of each scenario ran back to back: pair them.
        up_maps = [m for m, _, _ in results[up_name]]
        print()
        print("| service down | first map minus service up: difference of medians (s) "
              "| median of paired runs (s) | largest paired run (s) | goal (s) | within |")
        print("|---|---|---|---|---|---|")
        for name, goal in down:
            maps = [m for m, _, _ in results[name]]
            delta = statistics.median(maps) - statistics.median(up_maps)
            paired = [d - u for d, u in zip(maps, up_maps)]
            print("| %s | %+.3f | %+.3f | %+.3f | %.2f | %s |" % (
                name, delta, statistics.median(paired), max(paired), goal,
                "yes" if delta <= goal else "NO"))
        for name in [up_name] + [n for n, _ in down]:
            print("%s, first map per run (s): %s" % (
                name, " ".join("%.3f" % m for m, _, _ in results[name])), file=sys.stderr)

    if args.screenshots:
        for kind in ("bare window", "shell window"):
            on = os.path.join(args.screenshots, (kind + ", compositing on").replace(" ", "_") + ".png")
            off = os.path.join(args.screenshots, (kind + ", compositing off").replace(" ", "_") + ".png")
            if not (os.path.exists(on) and os.path.exists(off)):
                continue
            diff = subprocess.run(["compare", "-metric", "AE", on, off, os.devnull],
                                  capture_output=True, text=True)
            print("%s: pixels that differ between compositing on and off: %s"
                  % (kind, diff.stderr.strip()))


if __name__ == "__main__":
    main()
