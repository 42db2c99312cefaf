#!/usr/bin/env python3
"""Start-up benchmark: the launcher beside the floor (a bare WebKitGTK window showing the same page).

For each program it starts RUNS fresh processes, alternating them (each round begins with the next
program), each with a private HOME and XDG folders, and reads the trace lines they print with
ORVELLO_TRACE_STARTUP=1. It reports the medians from exec to the page's load, to the first command
reaching the native side and to the first contentful paint, each as a ratio to the floor's, then the
median of each program's own finer steps, with the main thread's CPU time up to each step where the trace
gives it (a figure that the machine's other load changes far less than the wall-clock ones), then the
total PSS (the process and every WebKit helper below it) after IDLE seconds of idle.

With --other NAME=PATH (repeatable) further launcher builds, for instance the one before a change, take
their turn in the same alternation and are reported beside it.

With --default-rendering the programs run on WebKit's default rendering (neither
WEBKIT_DISABLE_COMPOSITING_MODE nor WEBKIT_DISABLE_DMABUF_RENDERER set) instead of the plain path of the
tests.

Usage: run.py LAUNCHER FLOOR [--other NAME=PATH]... [--runs N] [--idle SECONDS] [--no-memory] [--default-rendering]
Needs a display and a session bus (scripts/bench.sh provides both).
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
from launcher_runs import Run, comm, descendants, pss_kib  # noqa: E402

STEPS = ("load-finished", "first-command", "first-screen", "fcp")
RUN_TIMEOUT_S = 30


# The environment of every run; --default-rendering takes the plain path's variables away.
RUN_ENV = {}


def measure_times(programs, runs):
    """Per program: {step: [ms from exec]} and {step: [main-thread CPU ms]} over all runs."""
    samples = {name: {} for name in programs}
    cpu = {name: {} for name in programs}
    names = list(programs)
    for i in range(runs):
        # Each round starts with the next program, so that no program always runs right after the same one.
        for name in names[i % len(names):] + names[:i % len(names)]:
            program = programs[name]
            run = Run(program, extra_env=RUN_ENV)
            try:
                if not run.wait_for(STEPS, RUN_TIMEOUT_S):
                    sys.exit(f"{name} run {i + 1}: no complete trace; got {run.times}\n{''.join(run.lines[-20:])}")
                # Steps that come after the awaited ones (the setup step may end after the first command).
                time.sleep(0.2)
                with run.changed:
                    times, cpus = dict(run.times), dict(run.cpu)
                for step, at in times.items():
                    samples[name].setdefault(step, []).append(at - run.started_ms)
                for step, ms in cpus.items():
                    cpu[name].setdefault(step, []).append(ms)
            finally:
                run.stop()
    return samples, cpu


def print_steps(name, samples, cpu):
    """The program's own steps in the order of their medians, with the main thread's CPU time."""
    order = sorted(samples, key=lambda s: statistics.median(samples[s]))
    print(f"  {name}: {'step':<15}{'ms':>9}{'cpu ms':>9}{'runs':>6}")
    for s in order:
        wall = statistics.median(samples[s])
        spent = f"{statistics.median(cpu[s]):>9.1f}" if cpu.get(s) else f"{'':>9}"
        print(f"  {'':<{len(name) + 2}}{s:<15}{wall:>9.1f}{spent}{len(samples[s]):>6}")


def measure_pss(programs, idle_s):
    result = {}
    for name, program in programs.items():
        run = Run(program, extra_env=RUN_ENV)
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
    parser.add_argument("--other", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--default-rendering", action="store_true")
    options = parser.parse_args()
    if options.default_rendering:
        RUN_ENV.update(WEBKIT_DISABLE_COMPOSITING_MODE=None, WEBKIT_DISABLE_DMABUF_RENDERER=None)
    programs = {"launcher": os.path.abspath(options.launcher)}
    for other in options.other:
        name, _, path = other.partition("=")
        if not name or not path or name in ("launcher", "floor"):
            sys.exit(f"--other {other}: expected NAME=PATH with a name of its own")
        programs[name] = os.path.abspath(path)
    programs["floor"] = os.path.abspath(options.floor)
    launchers = [name for name in programs if name != "floor"]

    samples, cpu = measure_times(programs, options.runs)
    try:
        load = os.getloadavg()
        load_text = f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores at the end"
    except OSError:
        load_text = "load average unknown"
    print(f"start-up, median of {options.runs} runs each, alternating (ms from exec; {load_text})")
    print(f"  {'step':<15}" + "".join(f"{n:>12}{'ratio':>8}" for n in launchers) + f"{'floor':>10}")
    for s in STEPS:
        floor = statistics.median(samples["floor"][s])
        row = "".join(f"{statistics.median(samples[n][s]):>12.1f}{statistics.median(samples[n][s]) / floor:>8.3f}"
                      for n in launchers)
        print(f"  {s:<15}{row}{floor:>10.1f}")
    screen = "  first-screen / first-command: " + ", ".join(
        f"{n} {statistics.median(samples[n]['first-screen']) / statistics.median(samples[n]['first-command']):.3f}"
        for n in programs)
    print(screen)
    print("steps, medians (ms from exec; the main thread's CPU ms up to the step)")
    for name in programs:
        print_steps(name, samples[name], cpu[name])
    if options.no_memory:
        return

    memory = measure_pss(programs, options.idle)
    print(f"memory after {options.idle:g} s idle (PSS, process and its helpers)")
    for name in programs:
        total, parts = memory[name]
        detail = ", ".join(f"{c} {k / 1024:.1f}" for c, k in parts)
        print(f"  {name:<10}{total / 1024:>8.1f} MB  ({detail})")
    for name in launchers:
        print(f"  difference {name} {(memory[name][0] - memory['floor'][0]) / 1024:+.1f} MB")


if __name__ == "__main__":
    main()
