#!/usr/bin/env python3
"""Idle benchmark: the CPU the launcher uses when nothing happens, beside the floor (the bare WebKitGTK
window of bench/startup/floor.cc showing the same page) and, on the dashboard, the limit (the bare window of
bench/idle/limit.cc showing only the dashboard's animation, drawn the plainest way).

Two screens: the command screen (a fresh home, nothing installed) and the dashboard with the server
running (the fake agent of tests/fixtures installed in a private home; the floor is told its record says
installed and running). Two rendering paths: WebKit's default (neither WEBKIT_DISABLE_COMPOSITING_MODE nor
WEBKIT_DISABLE_DMABUF_RENDERER set) and the one both set to 1 give, on which the tests run. For each path, program and screen it starts a process, waits for the first screen, lets it settle
(longer than GTK's 10 s cursor blink timeout, after which the command field's caret rests, and long enough
for the work WebKit does right after a window is hidden), and measures the CPU time of the process and its
WebKit helpers (the scheduler's own account, every thread) over a window of WINDOW seconds with the window
shown, then again after the window was closed to the tray (the launcher, by a real close request, beside a
StatusNotifier host started for the run) or hidden (the floor, the limit). While the window is shown it also counts the frames the X server gets from it
(x_frames.py), so that a cheap figure can be told from frames that were never drawn. It prints the median of
RUNS runs as a percentage of one core, the frames per second, and the load average of the machine.

With --reduced-motion every process runs with GTK's gtk-enable-animations off (its settings.ini in the
private config folder), which WebKitGTK hands to the page as prefers-reduced-motion: reduce.

Usage: run.py LAUNCHER FLOOR LIMIT [--runs N] [--window SECONDS] [--settle SECONDS] [--reduced-motion]
              [--paths default,off] [--screens command,dashboard]
Needs a display and a session bus (scripts/bench.sh provides both). The machine's other load counts in.
"""
import argparse
import glob
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
from launcher_runs import ROOT, Run, cpu_ns_between, own_processes, thread_cpu_ns  # noqa: E402

FAKE_AGENT = os.path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py")
CLOSE_WINDOW = os.path.join(ROOT, "tests/e2e/lib/x_close_window.py")
X_FRAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "x_frames.py")
WINDOW_NAMES = {"launcher": "^Orvello$", "floor": "^Orvello floor$", "limit": "^Orvello limit$"}
# WebKit's default rendering is what users get: neither variable set (Mesa's software GL here). The other
# path is the one the tests run on by default.
PATHS = {"default": {"WEBKIT_DISABLE_COMPOSITING_MODE": None, "WEBKIT_DISABLE_DMABUF_RENDERER": None},
         "off": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1"}}
START_TIMEOUT_S = 40
ATTEMPTS = 3


class NotStarted(Exception):
    """The run did not reach its screen (on a shared machine another program's exit may stop every
    "orvello server"); the run is made again."""


def install_fake_agent(run):
    home = run.env["HOME"]
    os.makedirs(os.path.join(home, "bin"), exist_ok=True)
    os.symlink(FAKE_AGENT, os.path.join(home, "bin", "orvello"))
    with open(os.path.join(home, ".bash_profile"), "w") as f:
        f.write('export PATH="$HOME/bin:$PATH"\n')
    run.env["SHELL"] = "/bin/bash"


def disable_animations(run):
    folder = os.path.join(run.env["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")


def server_pid_files(run):
    return glob.glob(os.path.join(run.env["TMPDIR"], "pimsey-master-*.pid"))


def stop_server(run):
    for path in server_pid_files(run):
        try:
            with open(path) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)
        except (OSError, ValueError):
            pass


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def cpu_percent(pid, window_s, frames_of=None):
    """CPU of the process and its helpers over window_s, and the frames per second of the window frames_of
    (an X window id) over the same time, or None."""
    procs = own_processes(pid)
    counter = None
    if frames_of is not None:
        counter = subprocess.Popen(["python3", X_FRAMES, frames_of, str(window_s)], stdout=subprocess.PIPE, text=True)

    def snapshot():
        times = {}
        for p in procs:
            times.update(thread_cpu_ns(p))
        return times

    before = snapshot()
    start = time.monotonic()
    time.sleep(window_s)
    after = snapshot()
    elapsed = time.monotonic() - start
    fps = None
    if counter is not None:
        out, _ = counter.communicate()
        try:
            fps = float(out.strip())
        except ValueError:
            pass
    return 100.0 * cpu_ns_between(before, after) / (elapsed * 1e9), fps


def window_id(pid, name):
    for _ in range(100):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name],
                             capture_output=True, text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.1)
    return None


def hide(name, run):
    if name != "launcher":
        os.kill(run.process.pid, signal.SIGUSR1)
        return True
    wid = window_id(run.process.pid, WINDOW_NAMES[name])
    if wid is None:
        return False
    subprocess.run(["python3", CLOSE_WINDOW, wid], check=True)
    return True


def measure(name, program, screen, path, window_s, settle_s, reduced_motion):
    dashboard = screen == "dashboard"
    extra = dict(PATHS[path])
    if dashboard and name == "floor":
        extra["ORVELLO_FLOOR_INSTALLED"] = "1"
    steps = ([install_fake_agent] if dashboard and name == "launcher" else []) + \
        ([disable_animations] if reduced_motion else [])

    def prepare(run):
        for prepare_step in steps:
            prepare_step(run)
    run = Run(program, extra_env=extra, prepare=prepare)
    try:
        if not run.wait_for(("first-screen",), START_TIMEOUT_S):
            raise NotStarted(f"{name} {screen}: no first screen; got {run.times}\n{run.tail()}")
        if dashboard and name == "launcher":
            deadline = time.monotonic() + START_TIMEOUT_S
            while not server_pid_files(run):
                if time.monotonic() > deadline:
                    raise NotStarted(f"launcher dashboard: the server did not start\n{run.tail()}")
                time.sleep(0.2)
        time.sleep(settle_s)
        shown, fps = cpu_percent(run.process.pid, window_s, window_id(run.process.pid, WINDOW_NAMES[name]))
        load = load_average()
        if not hide(name, run):
            sys.exit(f"{name} {screen}: no window to close")
        time.sleep(settle_s)
        hidden, _ = cpu_percent(run.process.pid, window_s)
        return shown, hidden, fps, load
    finally:
        if dashboard and name == "launcher":
            # The launcher's own exit would stop every "orvello server" on the machine: end it hard and
            # stop its server by its pid file.
            try:
                os.killpg(run.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            stop_server(run)
        run.stop()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def start_tray_host():
    """A StatusNotifier host on the session bus for the whole run: the launcher hides a closed window only
    while a tray host shows its icon (without one it minimises it, which without a window manager leaves it
    on the screen). Returns the host's process, once its watcher answers."""
    env = dict(os.environ, LC_ALL="C.UTF-8")  # in the C locale the host fails to start its watcher
    host = subprocess.Popen(["gtk-sni-tray-standalone", "--watcher", "--bottom"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline and host.poll() is None:
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                                 "--object-path", "/StatusNotifierWatcher", "--method",
                                 "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                                 "IsStatusNotifierHostRegistered"], env=env, capture_output=True, text=True)
        if "true" in answer.stdout:
            return host
        time.sleep(0.2)
    host.kill()
    sys.exit("the tray host did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("floor")
    parser.add_argument("limit")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--window", type=float, default=30.0)
    parser.add_argument("--settle", type=float, default=15.0)
    parser.add_argument("--reduced-motion", action="store_true")
    parser.add_argument("--paths", default="default,off")
    parser.add_argument("--screens", default="command,dashboard")
    options = parser.parse_args()
    programs = {"launcher": os.path.abspath(options.launcher), "floor": os.path.abspath(options.floor),
                "limit": os.path.abspath(options.limit)}
    paths = [p for p in options.paths.split(",") if p]
    screens = [s for s in options.screens.split(",") if s]
    for p in paths:
        if p not in PATHS:
            sys.exit(f"unknown path {p}: one of {', '.join(PATHS)}")

    def programs_of(screen):
        # The limit shows only the dashboard's animation.
        return [n for n in programs if n != "limit" or screen == "dashboard"]

    host = start_tray_host()
    try:
        samples = measure_all(options, programs, paths, screens, programs_of)
    finally:
        host.kill()
        host.wait()
    report(options, programs, paths, screens, programs_of, samples)


def measure_all(options, programs, paths, screens, programs_of):
    samples = {}
    for _ in range(options.runs):
        for path in paths:
            for screen in screens:
                for name in programs_of(screen):
                    for attempt in range(ATTEMPTS):
                        try:
                            result = measure(name, programs[name], screen, path, options.window, options.settle,
                                             options.reduced_motion)
                            break
                        except NotStarted as e:
                            if attempt == ATTEMPTS - 1:
                                sys.exit(str(e))
                    for key, value in zip(("shown", "hidden", "fps", "load"), result):
                        samples.setdefault((path, screen, name, key), []).append(value)
    return samples


def report(options, programs, paths, screens, programs_of, samples):
    motion = ", reduced motion" if options.reduced_motion else ""
    print(f"idle CPU, % of one core, median of {options.runs} runs of {options.window:g} s after {options.settle:g} s "
          f"of settling (process and its WebKit helpers){motion}; fps: frames the X server got while shown; "
          f"load: 1-minute load average at the end of the shown window")
    print(f"  {'path':<9}{'screen':<11}{'window':<8}{'launcher':>10}{'floor':>9}{'limit':>9}"
          f"   {'fps l/f/m':<18}{'load':>6}   runs (launcher | floor | limit)")
    for path in paths:
        for screen in screens:
            names = programs_of(screen)
            for view in ("shown", "hidden"):
                cpu = {n: samples[(path, screen, n, view)] for n in names}
                figures = "".join(f"{median(cpu[n]):>{10 if n == 'launcher' else 9}.3f}" if n in cpu else f"{'-':>9}"
                                  for n in programs)
                fps = "/".join(f"{median(samples[(path, screen, n, 'fps')]):.0f}" if n in cpu else "-" for n in programs)
                load = median([x for n in names for x in samples[(path, screen, n, "load")]])
                detail = " | ".join(" ".join(f"{x:.3f}" for x in cpu[n]) for n in names)
                rate = f"{fps:<18}{load:>6.1f}" if view == "shown" else " " * 24
                print(f"  {path:<9}{screen:<11}{view:<8}{figures}   {rate}   {detail}")


if __name__ == "__main__":
    main()
