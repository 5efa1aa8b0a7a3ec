#!/usr/bin/env python3
"""Start-up time and memory of corvale-desktop against a bare web-view window.

Each program starts on a loopback service, once as a first start (a fresh HOME, no website data)
and once as a warm start (a copy of a HOME that the same program left behind: its cookies, local
storage and HTTP cache, and for corvale-desktop a remembered page and window state). Runs are
interleaved round by round, every other round in the opposite order; medians are reported, and
for each round the ratio of the program to the reference run next to it.

Measured per run, from exec: the first HTTP request that reaches the service, the page's load
event (its load handler fetches "/loaded"), the first map of a top-level window, and one second
after the load the memory of the whole process tree (PSS summed over the UI, web and network
processes). With the timeline on (the default), the programs' own start-up marks
(WEBSHELL_STARTUP_TIMELINE=1) are collected too, and their medians are printed as offsets from
exec.

The reference ("bare") is the smallest GTK 3 + WebKitGTK 4.1 window, started with
WEBKIT_DISABLE_COMPOSITING_MODE=1: the fastest way to a window with accelerated compositing off,
which is how corvale-desktop renders. It keeps its website data where the program does, so that
its warm start finds it too.

With --down, corvale-desktop also starts with its service down (port closed; connections that
hang), compared at the window's first map: see bench/startup/README.md.

Run it under a display, e.g.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \\
      bench/startup/startup_bench.py --build build --corvale build/src/main/corvale-desktop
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
<link rel="stylesheet" href="/app.css">
<script src="/app.js"></script>
</head>
<body><h1>Corvale</h1>
<div class="card"><p>Some text, a shadow, a rotation and transparency.</p><div class="bar"></div></div>
<script>addEventListener('load', () => { fetch('/loaded?t=' + Date.now()); });</script>
</body></html>
"""
STYLE = b"""body { font: 16px sans-serif; margin: 24px; background: linear-gradient(#fff, #e8eef8); }
.card { width: 420px; padding: 16px; border-radius: 12px; box-shadow: 0 4px 16px rgba(0,0,0,.3);
        background: #fff; transform: rotate(-2deg); opacity: .92; }
.bar { height: 24px; width: 60%; background: #3b6fd8; border-radius: 6px; margin-top: 12px; }
"""
SCRIPT = b"""try {
  const visits = Number(localStorage.getItem('visits') || '0') + 1;
  localStorage.setItem('visits', String(visits));
  localStorage.setItem('profile', JSON.stringify({ theme: 'light', items: Array(64).fill('x') }));
} catch (e) {}
"""

SCREENSHOT_DELAY = 8.0
# The program's reachability wait and the goals for the service-down start-up.
PROBE_WAIT = 2.25
CLOSED_PORT_SLACK = 0.1
GOAL_RATIO = 1.05
REMEMBERED_PATH = "home"
COMPOSITING_OFF = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
TIMELINE_PREFIX = "[timeline] "


class Service:
    """The loopback service: the page at "/" and at "/home" (it sets a lasting cookie), a style
    sheet and a script that may be cached, and "/loaded", which the page's load handler fetches."""

    def __init__(self):
        self.requests = []  # (monotonic time, path)
        self.cond = threading.Condition()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with service.cond:
                    service.requests.append((time.monotonic(), self.path))
                    service.cond.notify_all()
                headers = [("Cache-Control", "no-store")]
                if self.path.startswith("/loaded"):
                    body, kind = b"", "text/plain"
                elif self.path in ("/", "/" + REMEMBERED_PATH):
                    body, kind = PAGE, "text/html; charset=utf-8"
                    headers.append(("Set-Cookie", "session=bench-session-0123456789abcdef; "
                                    "Max-Age=2592000; Path=/; HttpOnly; SameSite=Lax"))
                elif self.path == "/app.css":
                    body, kind = STYLE, "text/css"
                    headers = [("Cache-Control", "max-age=86400")]
                elif self.path == "/app.js":
                    body, kind = SCRIPT, "text/javascript"
                    headers = [("Cache-Control", "max-age=86400")]
                else:
                    body, kind = b"not found", "text/plain"
                    self.send_response(404)
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def mark(self):
        with self.cond:
            return len(self.requests)

    def wait_loaded(self, since, timeout):
        """The time of the first "/loaded" request after request number `since`, or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for at, path in self.requests[since:]:
                    if path.startswith("/loaded"):
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def first_request(self, since):
        with self.cond:
            return self.requests[since][0] if len(self.requests) > since else None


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
                self.maps.append((float(parts[0]), int(parts[1]), int(parts[2])))
                self.cond.notify_all()

    def wait_map(self, pids, timeout):
        """(time, window) of the first map of a window of one of pids (0: no pid known), or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for at, window, pid in self.maps:
                    if pid in pids:
                        return at, window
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


def wait_gone(pids, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not any(os.path.exists("/proc/%d" % p) for p in pids):
            return True
        time.sleep(0.05)
    return False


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
        if wait_gone(pids, 5):
            break


def make_home(template=None):
    home = tempfile.mkdtemp(prefix="corvale-bench-")
    if template:
        shutil.rmtree(home)
        shutil.copytree(template, home, symlinks=True)
    return home


def environment(home, extra):
    env = dict(os.environ)
    for name in ("WEBKIT_DISABLE_COMPOSITING_MODE", "WEBSHELL_STARTUP_TIMELINE"):
        env.pop(name, None)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
    })
    env.update(extra)
    return env


class Program:
    """How to start one program. `command(address)` gives its command line for a page address,
    `env(address)` its extra environment; `remembers` when it returns to the page it showed;
    `keeps_cookies` when its cookies outlive it."""

    def __init__(self, name, command, env=None, remembers=False, keeps_cookies=True):
        self.name = name
        self.command = command
        self.env = env or (lambda address: {})
        self.remembers = remembers
        self.keeps_cookies = keeps_cookies


def one_run(program, address, home, service, watch, opts, screenshot=None, keep=False):
    """Starts the program on `address` with `home`. Returns a dict: first (first request at the
    service), load, map (first map), pss (MiB), marks {step: seconds}; every time from exec.
    With keep, the program is closed through its window instead of killed, and its HOME is kept."""
    env = environment(home, program.env(address))
    if opts.timeline:
        env["WEBSHELL_STARTUP_TIMELINE"] = "1"
    err = tempfile.TemporaryFile()
    since = service.mark()
    watch.clear()
    start = time.monotonic()
    process = subprocess.Popen(program.command(address), env=env, stdout=subprocess.DEVNULL,
                               stderr=err, start_new_session=True)
    try:
        loaded = service.wait_loaded(since, 60)
        if loaded is None:
            raise RuntimeError("%s: no load within 60 s" % program.name)
        # Only this run's program has windows on the display; the pid, when the window carries
        # one, guards against a straggler of the run before.
        mapped = watch.wait_map(set(tree(process.pid)) | {0}, 60)
        if mapped is None:
            raise RuntimeError("%s: no window within 60 s" % program.name)
        time.sleep(1.0)
        pss = sum(pss_kib(pid) for pid in tree(process.pid))
        if screenshot and not os.path.exists(screenshot):
            time.sleep(SCREENSHOT_DELAY)
            subprocess.run(["import", "-window", "root", screenshot], check=False)
        if keep:
            # Local storage reaches the disk within a second or so.
            time.sleep(1.5)
            pids = tree(process.pid)
            subprocess.run([opts.close_window, str(mapped[1])], check=True)
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                raise RuntimeError("%s did not close through its window" % program.name)
            wait_gone(pids, 10)
        result = {
            "first": service.first_request(since) - start,
            "load": loaded - start,
            "map": mapped[0] - start,
            "pss": pss / 1024.0,
            "marks": {},
        }
        err.seek(0)
        for line in err.read().decode(errors="replace").splitlines():
            if line.startswith(TIMELINE_PREFIX):
                at, _, step = line[len(TIMELINE_PREFIX):].partition(" ")
                result["marks"].setdefault(step, float(at) - start)
        return result
    finally:
        stop(process)
        err.close()


def prepare_warm_home(program, service, watch, opts):
    """A HOME that the program left behind after one start on the service's first page, closed
    through its window; for a program that remembers its page, remembering the other page."""
    home = make_home()
    one_run(program, service.url, home, service, watch, opts, keep=True)
    if program.remembers:
        files = [os.path.join(d, "last-url.txt") for d, _, names in os.walk(home)
                 if "last-url.txt" in names]
        if len(files) != 1:
            raise RuntimeError("%s left no last-address file" % program.name)
        with open(files[0], "w") as f:
            f.write(service.url + REMEMBERED_PATH)
    cookies = [d for d, _, names in os.walk(home) if "cookies.sqlite" in names]
    if program.keeps_cookies and not cookies:
        raise RuntimeError("%s left no cookies" % program.name)
    return home


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, form="%.3f"):
    return "-" if value is None else form % value


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build directory with bench/startup")
    parser.add_argument("--corvale", help="path of corvale-desktop")
    parser.add_argument("--before", help="another corvale-desktop to measure next to it")
    parser.add_argument("--variants", action="store_true",
                        help="also the bare window with the hardware acceleration policy NEVER "
                             "(without the variable) and with WebKit's default context, and the "
                             "shell's own window")
    parser.add_argument("--down", action="store_true",
                        help="also corvale-desktop with its service down (first map)")
    parser.add_argument("--runs", type=int, default=16)
    parser.add_argument("--warm-up", type=int, default=1,
                        help="untimed rounds first (session bus services, caches)")
    parser.add_argument("--no-timeline", dest="timeline", action="store_false")
    parser.add_argument("--screenshots", help="folder for one screenshot per program")
    opts = parser.parse_args()

    bench = os.path.join(opts.build, "bench", "startup")
    opts.close_window = os.path.join(bench, "bench_close_window")
    bare_path = os.path.join(bench, "bench_bare_window")
    service = Service()
    watch = MapWatch(os.path.join(bench, "bench_map_watch"))

    reference = Program("bare window", lambda a: [bare_path, a, "--compositing=env"],
                        lambda a: COMPOSITING_OFF)
    programs = [reference]
    if opts.variants:
        programs.append(Program("bare window, policy NEVER",
                                lambda a: [bare_path, a, "--compositing=off"]))
        programs.append(Program("bare window, variable and policy NEVER",
                                lambda a: [bare_path, a, "--compositing=off"],
                                lambda a: COMPOSITING_OFF))
        programs.append(Program("bare window, default context",
                                lambda a: [bare_path, a, "--compositing=env", "--context=default"],
                                lambda a: COMPOSITING_OFF, keeps_cookies=False))
        shell_path = os.path.join(bench, "bench_shell_window")
        programs.append(Program("shell window", lambda a: [shell_path, a]))

    def corvale(name, path):
        # It is given the service's first page; a warm start returns to the remembered one.
        return Program(name, lambda a: [path],
                       lambda a: {"CORVALE_DESKTOP_URL": service.url}, remembers=True)

    subjects = []
    if opts.corvale:
        subjects.append(corvale("corvale-desktop", opts.corvale))
    if opts.before:
        subjects.append(corvale("corvale-desktop (before)", opts.before))
    programs += subjects

    down = []
    if opts.down and opts.corvale:
        closed, hanging = ClosedPort(), HangingPort()
        down = [("service down: port closed", closed.url, CLOSED_PORT_SLACK),
                ("service down: connections hang", hanging.url, PROBE_WAIT)]
    if opts.screenshots:
        os.makedirs(opts.screenshots, exist_ok=True)

    starts = ("first", "warm")
    results = {(p.name, s): [] for p in programs for s in starts}
    down_results = {name: [] for name, _, _ in down}
    down_up = []
    templates = {}
    print("load average at start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]),
          file=sys.stderr)
    try:
        for _ in range(opts.warm_up):
            for program in programs:
                home = make_home()
                try:
                    one_run(program, service.url, home, service, watch, opts)
                finally:
                    shutil.rmtree(home, ignore_errors=True)
        for program in programs:
            templates[program.name] = prepare_warm_home(program, service, watch, opts)
        for run in range(opts.runs):
            # Every other round in the opposite order, so that no program always starts right
            # after the same other one has ended.
            order = programs if run % 2 == 0 else programs[::-1]
            for start in starts:
                for program in order:
                    home = make_home(templates[program.name] if start == "warm" else None)
                    # The bare window is told the page that the program remembers.
                    address = service.url
                    if start == "warm" and not program.remembers:
                        address = service.url + REMEMBERED_PATH
                    shot = None
                    if opts.screenshots and start == "first":
                        shot = os.path.join(opts.screenshots, program.name.replace(" ", "_")
                                            .replace(",", "") + ".png")
                    try:
                        results[(program.name, start)].append(
                            one_run(program, address, home, service, watch, opts, shot))
                    finally:
                        shutil.rmtree(home, ignore_errors=True)
            if down:
                down_up.append(one_down_run(opts, service, watch, service.url))
            for name, url, _ in down:
                down_results[name].append(one_down_run(opts, service, watch, url))
            print("round %d of %d done, load average %s" % (
                run + 1, opts.runs, open("/proc/loadavg").read().split()[0]), file=sys.stderr)
    finally:
        watch.close()
        for home in templates.values():
            shutil.rmtree(home, ignore_errors=True)
    print("load average at end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]),
          file=sys.stderr)

    report(programs, starts, results, reference, subjects, opts)
    if down:
        report_down(down, down_results, down_up)
    if opts.screenshots:
        compare_screenshots(opts.screenshots)


def one_down_run(opts, service, watch, url):
    """corvale-desktop on `url` (first start), timed to the first map; (map, PSS)."""
    home = make_home()
    env = environment(home, {"CORVALE_DESKTOP_URL": url})
    watch.clear()
    start = time.monotonic()
    process = subprocess.Popen([opts.corvale], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        mapped = watch.wait_map(set(tree(process.pid)) | {0}, 60)
        if mapped is None:
            raise RuntimeError("no window within 60 s")
        time.sleep(1.0)
        return mapped[0] - start, sum(pss_kib(pid) for pid in tree(process.pid)) / 1024.0
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)


def report(programs, starts, results, reference, subjects, opts):
    print("| program | start | first request (s) | load event (s) | first map (s) | PSS (MiB) "
          "| runs |")
    print("|---|---|---|---|---|---|---|")
    for start in starts:
        for program in programs:
            rows = results[(program.name, start)]
            print("| %s | %s | %s | %s | %s | %s | %d |" % (
                program.name, start, fmt(median([r["first"] for r in rows])),
                fmt(median([r["load"] for r in rows])), fmt(median([r["map"] for r in rows])),
                fmt(median([r["pss"] for r in rows]), "%.0f"), len(rows)))

    print()
    print("Against the %s (ratio of medians; in brackets the median of the per-round ratios); "
          "goal %.2f:" % (reference.name, GOAL_RATIO))
    print()
    print("| program | start | first request | load event | PSS | within goal |")
    print("|---|---|---|---|---|---|")
    for program in subjects + [p for p in programs if p is not reference and p not in subjects]:
        for start in starts:
            rows = results[(program.name, start)]
            base = results[(reference.name, start)]
            cells = []
            ok = True
            for key in ("first", "load", "pss"):
                ratio = median([r[key] for r in rows]) / median([b[key] for b in base])
                paired = median([r[key] / b[key] for r, b in zip(rows, base)])
                cells.append("%.3f (%.3f)" % (ratio, paired))
                if key != "first" and ratio > GOAL_RATIO:
                    ok = False
            print("| %s | %s | %s | %s |" % (program.name, start, " | ".join(cells),
                                            "yes" if ok else "NO"))

    if not opts.timeline:
        return
    print()
    print("Start-up timeline (median seconds from exec; the service's first request and the load "
          "event as the service saw them):")
    for start in starts:
        print()
        names = [p.name for p in programs]
        print("| step (%s start) | %s |" % (start, " | ".join(names)))
        print("|---|%s" % ("---|" * len(names)))
        steps = []
        for name in names:
            for row in results[(name, start)]:
                for step, at in sorted(row["marks"].items(), key=lambda item: item[1]):
                    if step not in steps:
                        steps.append(step)
        order = {}
        for step in steps:
            order[step] = median([r["marks"].get(step) for n in names
                                  for r in results[(n, start)]])
        order["first request at the service"] = median(
            [r["first"] for n in names for r in results[(n, start)]])
        order["load event (at the service)"] = median(
            [r["load"] for n in names for r in results[(n, start)]])
        for step in sorted(order, key=lambda s: order[s]):
            cells = []
            for name in names:
                rows = results[(name, start)]
                if step == "first request at the service":
                    value = median([r["first"] for r in rows])
                elif step == "load event (at the service)":
                    value = median([r["load"] for r in rows])
                else:
                    value = median([r["marks"].get(step) for r in rows])
                cells.append(fmt(value))
            print("| %s | %s |" % (step, " | ".join(cells)))


def report_down(down, down_results, down_up):
    print()
    print("| service down | first map minus service up: difference of medians (s) "
          "| median of paired runs (s) | largest paired run (s) | goal (s) | within |")
    print("|---|---|---|---|---|---|")
    ups = [m for m, _ in down_up]
    for name, _, goal in down:
        maps = [m for m, _ in down_results[name]]
        delta = statistics.median(maps) - statistics.median(ups)
        paired = [d - u for d, u in zip(maps, ups)]
        print("| %s | %+.3f | %+.3f | %+.3f | %.2f | %s |" % (
            name, delta, statistics.median(paired), max(paired), goal,
            "yes" if delta <= goal else "NO"))


def compare_screenshots(folder):
    pairs = [("bare_window.png", "bare_window_policy_NEVER.png"),
             ("corvale-desktop.png", "corvale-desktop_(before).png")]
    for base, other in pairs:
        if not all(os.path.exists(os.path.join(folder, f)) for f in (base, other)):
            continue
        diff = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%",
                               os.path.join(folder, base), os.path.join(folder, other),
                               os.devnull], capture_output=True, text=True)
        print("pixels that differ by more than 3 %% between %s and %s: %s"
              % (base, other, diff.stderr.strip()))


if __name__ == "__main__":
    main()
