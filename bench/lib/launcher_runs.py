"""Pieces shared by the benchmarks that start the launcher or the bare window as real processes.

A Run is one process of one program with a private HOME and XDG folders (and the WebKit settings of the
test runs under Xvfb); it collects the `orvello-trace <step> <ms> [<main-thread CPU ms>]` lines the program
prints with ORVELLO_TRACE_STARTUP=1. The other helpers read /proc: the process tree under a process, its PSS, RSS
and CPU time.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(BENCH_DIR)
# The launcher's own processes and WebKit's helpers; other descendants (the agent server) are not counted.
OWN_COMMANDS = ("orvello-launche", "orvello_startup", "orvello_idle_li", "WebKitWebProces", "WebKitNetworkPr")


def private_env(root, extra=None):
    env = dict(os.environ)
    for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("TMPDIR", "tmp"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    env.update(ORVELLO_TRACE_STARTUP="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
               WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
    env.pop("WEBKIT_INSPECTOR_SERVER", None)
    # A value of None takes the variable away (WebKit's default rendering, for one).
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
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


def own_processes(pid):
    """The process and the WebKit helpers below it."""
    return [p for p in descendants(pid) if comm(p) in OWN_COMMANDS]


def _status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/{'smaps_rollup' if key == 'Pss:' else 'status'}") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    return _status_kib(pid, "Pss:")


def rss_kib(pid):
    return _status_kib(pid, "VmRSS:")


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def thread_cpu_ns(pid):
    """CPU time of each thread of a process so far, in nanoseconds (the scheduler's own account)."""
    times = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return times
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                times[(pid, task)] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return times


def cpu_ns_between(before, after):
    """CPU time spent between two thread_cpu_ns snapshots: threads that ended meanwhile are left out (their
    last moments are lost), threads that started count in full."""
    return sum(ns - before.get(tid, 0) for tid, ns in after.items())


def find_web_process(pid):
    for p in descendants(pid):
        if comm(p) == "WebKitWebProces":
            return p
    return None


class Run:
    """One process of one program, with its trace lines collected as they arrive."""

    def __init__(self, program, args=(), extra_env=None, prepare=None):
        self.root = tempfile.mkdtemp(prefix="orvello-bench-")
        self.env = private_env(self.root, extra_env)
        if prepare:
            prepare(self)
        self.times = {}
        self.cpu = {}
        self.lines = []
        self.changed = threading.Condition()
        self.started_ms = time.time() * 1000.0
        self.process = subprocess.Popen([program, *args], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                        errors="replace", start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            if len(self.lines) < 10000:
                self.lines.append(line)
            parts = line.split()
            if len(parts) in (3, 4) and parts[0] == "orvello-trace":
                with self.changed:
                    self.times.setdefault(parts[1], float(parts[2]))
                    if len(parts) == 4:
                        self.cpu.setdefault(parts[1], float(parts[3]))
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

    def tail(self, n=20):
        return "".join(self.lines[-n:])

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
