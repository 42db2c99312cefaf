#!/usr/bin/env python3
"""Start-up benchmark: the launcher beside the floor (a bare WebKitGTK window showing the same page).

For each program it starts RUNS fresh processes, alternating the two, each with a private HOME and XDG
folders, and reads the trace lines they print with ORVELLO_TRACE_STARTUP=1. It reports the medians from
exec to the page's load, to the first command reaching the native side and to the first contentful
paint, then the total PSS (the process and every WebKit helper below it) after IDLE seconds of idle.

Usage: run.py LAUNCHER FLOOR [--runs N] [--idle SECONDS]
Needs a display and a session bus (scripts/bench.sh provides both).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

STEPS = ("load-finished", "first-command", "fcp")
RUN_TIMEOUT_S = 30


def private_env(root):
    env = dict(os.environ)
    for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("TMPDIR", "tmp"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    env.update(ORVELLO_TRACE_STARTUP="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
               WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
    env.pop("WEBKIT_INSPECTOR_SERVER", None)
    return env


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


class Run:
    """One process of one program, with its trace lines collected as they arrive."""

    def __init__(self, program, args=()):
        self.root = tempfile.mkdtemp(prefix="orvello-bench-")
        self.times = {}
        self.lines = []
        self.changed = threading.Condition()
        self.started_ms = time.time() * 1000.0
        self.process = subprocess.Popen([program, *args], env=private_env(self.root), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line)
            parts = line.split()
            if len(parts) == 3 and parts[0] == "orvello-trace":
                with self.changed:
                    self.times.setdefault(parts[1], float(parts[2]))
                    self.changed.notify_all()

    def wait_for(self, steps, timeout_s):
        deadline = time.monotonic() + timeout_s
        with self.changed:
            while not all(s in self.times for s in steps):
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    return False
                self.changed.wait(min(left, 0.2))
        return True

    def since_exec(self, step):
        return self.times[step] - self.started_ms

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def measure_times(programs, runs):
    samples = {name: {s: [] for s in STEPS} for name in programs}
    for i in range(runs):
        for name, program in programs.items():
            run = Run(program)
            try:
                if not run.wait_for(STEPS, RUN_TIMEOUT_S):
                    sys.exit(f"{name} run {i + 1}: no complete trace; got {run.times}\n{''.join(run.lines[-20:])}")
                for s in STEPS:
                    samples[name][s].append(run.since_exec(s))
            finally:
                run.stop()
    return samples


def measure_pss(programs, idle_s):
    result = {}
    for name, program in programs.items():
        run = Run(program)
        try:
            if not run.wait_for(STEPS, RUN_TIMEOUT_S):
                sys.exit(f"{name}: no complete trace for the memory run")
            time.sleep(idle_s)
            parts = [(comm(p), pss_kib(p)) for p in descendants(run.process.pid)]
            result[name] = (sum(k for _, k in parts), parts)
        finally:
            run.stop()
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("floor")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--idle", type=float, default=10.0)
    options = parser.parse_args()
    programs = {"launcher": os.path.abspath(options.launcher), "floor": os.path.abspath(options.floor)}

    samples = measure_times(programs, options.runs)
    print(f"start-up, median of {options.runs} runs (ms from exec)")
    print(f"  {'step':<15}{'launcher':>10}{'floor':>10}{'ratio':>8}")
    for s in STEPS:
        launcher = statistics.median(samples["launcher"][s])
        floor = statistics.median(samples["floor"][s])
        print(f"  {s:<15}{launcher:>10.1f}{floor:>10.1f}{launcher / floor:>8.3f}")

    memory = measure_pss(programs, options.idle)
    print(f"memory after {options.idle:g} s idle (PSS, process and its helpers)")
    for name in programs:
        total, parts = memory[name]
        detail = ", ".join(f"{c} {k / 1024:.1f}" for c, k in parts)
        print(f"  {name:<10}{total / 1024:>8.1f} MB  ({detail})")
    print(f"  difference {(memory['launcher'][0] - memory['floor'][0]) / 1024:+.1f} MB")


if __name__ == "__main__":
    main()
