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
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
from launcher_runs import Run, comm, descendants, pss_kib  # noqa: E402

STEPS = ("load-finished", "first-command", "first-screen", "fcp")
RUN_TIMEOUT_S = 30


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
