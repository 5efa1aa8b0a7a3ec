#!/usr/bin/env python3
"""Start-up time and memory of a web-view window on a loopback page.

Measures, for each program and compositing setting, the time from exec to the page's load
event (the page fetches "/loaded" from its load handler, and the loopback service notes when
that request arrives) and the memory a second after load: PSS summed over the whole process
tree, WebKit's web and network processes included. Runs are interleaved; medians are reported.

Run it under a display, e.g.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
      bench/startup/startup_bench.py --build build [--corvale build/src/main/corvale-desktop]
With --screenshots DIR it also saves one screenshot per program and setting and compares the
compositing settings pixel by pixel (ImageMagick's compare).
"""
import argparse
import http.server
import os
import shutil
import signal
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


def one_run(name, command, env_extra, service, screenshot_dir):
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
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        loaded = service.wait_loaded(before + 1, 60)
        if loaded is None:
            raise RuntimeError("%s: no load within 60 s" % name)
        time.sleep(1.0)
        pss = sum(pss_kib(pid) for pid in tree(process.pid))
        if screenshot_dir:
            shot = os.path.join(screenshot_dir, name.replace(" ", "_") + ".png")
            if not os.path.exists(shot):
                # Software GL paints the composited page seconds after load; wait for it.
                time.sleep(SCREENSHOT_DELAY)
                subprocess.run(["import", "-window", "root", shot], check=False)
        return loaded - start, pss / 1024.0
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build directory with bench/startup")
    parser.add_argument("--corvale", help="path of corvale-desktop (optional)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--screenshots", help="folder for screenshots")
    args = parser.parse_args()

    bench = os.path.join(args.build, "bench", "startup")
    service = Service()
    programs = []
    for setting in ("on", "off"):
        programs.append(("bare window, compositing " + setting,
                         [os.path.join(bench, "bench_bare_window"), service.url,
                          "--compositing=" + setting], {}))
        programs.append(("shell window, compositing " + setting,
                         [os.path.join(bench, "bench_shell_window"), service.url,
                          "--compositing=" + setting], {}))
    if args.corvale:
        programs.append(("corvale-desktop (built default)", [args.corvale], {}))
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    results = {name: [] for name, _, _ in programs}
    for run in range(args.runs):
        for name, command, env in programs:
            results[name].append(one_run(name, command, env, service, args.screenshots))
        print("run %d of %d done" % (run + 1, args.runs), file=sys.stderr)

    print("| program | load (s, median) | PSS (MiB, median) | runs |")
    print("|---|---|---|---|")
    for name, _, _ in programs:
        times = [t for t, _ in results[name]]
        memory = [m for _, m in results[name]]
        print("| %s | %.3f | %.0f | %d |" % (name, statistics.median(times),
                                              statistics.median(memory), len(times)))

    if args.screenshots:
        for kind in ("bare window", "shell window"):
            on = os.path.join(args.screenshots, (kind + ", compositing on").replace(" ", "_") + ".png")
            off = os.path.join(args.screenshots, (kind + ", compositing off").replace(" ", "_") + ".png")
            diff = subprocess.run(["compare", "-metric", "AE", on, off, os.devnull],
                                  capture_output=True, text=True)
            print("%s: pixels that differ between compositing on and off: %s"
                  % (kind, diff.stderr.strip()))


if __name__ == "__main__":
    main()
