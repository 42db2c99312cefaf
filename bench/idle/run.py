#!/usr/bin/env python3
"""Idle benchmark: the CPU the launcher uses when nothing happens, beside the floor (the bare WebKitGTK
window of bench/startup/floor.cc showing the same page).

Two screens: the command screen (a fresh home, nothing installed) and the dashboard with the server
running (the fake agent of tests/fixtures installed in a private home; the floor is told its record says
installed and running). For each program and screen it starts a process, waits for the first screen,
lets it settle (longer than GTK's 10 s cursor blink timeout, after which the command field's caret rests,
and long enough for the work WebKit does right after a window is hidden), and measures the CPU time of the process and its WebKit helpers (the scheduler's own
account, every thread) over a window of WINDOW seconds with the window shown, then again after the
window was closed to the tray (the launcher, by a real close request) or hidden (the floor). It prints
the median of RUNS runs as a percentage of one core.

With --reduced-motion every process runs with GTK's gtk-enable-animations off (its settings.ini in the
private config folder), which WebKitGTK hands to the page as prefers-reduced-motion: reduce.

Usage: run.py LAUNCHER FLOOR [--runs N] [--window SECONDS] [--settle SECONDS] [--reduced-motion]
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


def cpu_percent(pid, window_s):
    procs = own_processes(pid)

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
    return 100.0 * cpu_ns_between(before, after) / (elapsed * 1e9)


def window_id(pid, name):
    for _ in range(100):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name],
                             capture_output=True, text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.1)
    return None


def hide(name, run):
    if name == "floor":
        os.kill(run.process.pid, signal.SIGUSR1)
        return True
    wid = window_id(run.process.pid, "^Orvello$")
    if wid is None:
        return False
    subprocess.run(["python3", CLOSE_WINDOW, wid], check=True)
    return True


def measure(name, program, screen, window_s, settle_s, reduced_motion):
    dashboard = screen == "dashboard"
    extra = {"ORVELLO_FLOOR_INSTALLED": "1"} if dashboard and name == "floor" else {}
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
        shown = cpu_percent(run.process.pid, window_s)
        if not hide(name, run):
            sys.exit(f"{name} {screen}: no window to close")
        time.sleep(settle_s)
        hidden = cpu_percent(run.process.pid, window_s)
        return shown, hidden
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("floor")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--window", type=float, default=30.0)
    parser.add_argument("--settle", type=float, default=15.0)
    parser.add_argument("--reduced-motion", action="store_true")
    options = parser.parse_args()
    programs = {"launcher": os.path.abspath(options.launcher), "floor": os.path.abspath(options.floor)}
    screens = ("command", "dashboard")
    samples = {(n, s, v): [] for n in programs for s in screens for v in ("shown", "hidden")}
    for _ in range(options.runs):
        for screen in screens:
            for name, program in programs.items():
                for attempt in range(ATTEMPTS):
                    try:
                        shown, hidden = measure(name, program, screen, options.window, options.settle,
                                               options.reduced_motion)
                        break
                    except NotStarted as e:
                        if attempt == ATTEMPTS - 1:
                            sys.exit(str(e))
                samples[(name, screen, "shown")].append(shown)
                samples[(name, screen, "hidden")].append(hidden)

    motion = ", reduced motion" if options.reduced_motion else ""
    print(f"idle CPU, % of one core, median of {options.runs} runs of {options.window:g} s after {options.settle:g} s "
          f"of settling (process and its WebKit helpers){motion}")
    print(f"  {'screen':<11}{'window':<8}{'launcher':>10}{'floor':>10}   runs (launcher | floor)")
    for screen in screens:
        for view in ("shown", "hidden"):
            l = samples[("launcher", screen, view)]
            f = samples[("floor", screen, view)]
            detail = " ".join(f"{x:.3f}" for x in l) + " | " + " ".join(f"{x:.3f}" for x in f)
            print(f"  {screen:<11}{view:<8}{statistics.median(l):>10.3f}{statistics.median(f):>10.3f}   {detail}")


if __name__ == "__main__":
    main()
