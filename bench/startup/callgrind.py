#!/usr/bin/env python3
"""Instructions the main thread runs from exec up to each start-up step, counted by callgrind.

Unlike the wall-clock and CPU figures of run.py, these counts do not move with the machine's other load:
the same build with the same inputs gives the same totals within a fraction of a percent. The program
runs once under callgrind with a private HOME and XDG folders and ORVELLO_TRACE_STARTUP=1; callgrind
dumps its counts after every call of the trace function, so each dump holds what the main thread did
since the step before. Once first-command is traced the run is ended and, per step, the step's own
count and the running total are printed. The dumps stay in OUT for callgrind_annotate.

Usage: callgrind.py PROGRAM OUT [--trace-function PATTERN]
  PATTERN: the trace function, as callgrind's --dump-after takes it; the default fits the launcher,
  '*::trace(char const*)' fits the floor (bench/startup/floor.cc).
Needs a display and a session bus (scripts/bench.sh provides both) and valgrind.
"""
import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
from launcher_runs import private_env  # noqa: E402

RUN_TIMEOUT_S = 600
# Work after the awaited step that still belongs to it (the dump is written when the trace call returns).
SETTLE_S = 3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("out")
    parser.add_argument("--trace-function", default="*trace_startup_step*")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    for old in glob.glob(os.path.join(args.out, "cg.*")):
        os.remove(old)
    root = os.path.join(args.out, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    process = subprocess.Popen(
        ["valgrind", "--tool=callgrind", "--separate-threads=yes", "--dump-instr=no",
         f"--dump-after={args.trace_function}", f"--callgrind-out-file={args.out}/cg.%p", args.program],
        env=private_env(root), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        text=True, start_new_session=True)
    steps = []
    deadline = time.monotonic() + RUN_TIMEOUT_S
    try:
        for line in process.stderr:
            fields = line.split()
            # fcp is taken from the page's clock and may be printed without a call of the trace function.
            if len(fields) >= 2 and fields[0] == "orvello-trace" and fields[1] != "fcp":
                steps.append(fields[1])
                if fields[1] == "first-command":
                    break
            if time.monotonic() > deadline:
                break
        time.sleep(SETTLE_S)
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    if "first-command" not in steps:
        sys.exit(f"no first-command within {RUN_TIMEOUT_S} s; steps: {steps}")

    # Thread 1 is the main thread; its dumps are numbered in the order of the trace calls.
    dumps = glob.glob(f"{args.out}/cg.{process.pid}.*-01")
    dumps.sort(key=lambda path: int(re.search(r"\.(\d+)-01$", path).group(1)))
    print(f"{'step':<16}{'Ir (M)':>10}{'total (M)':>11}")
    total = 0
    for path, step in zip(dumps, steps):
        with open(path) as dump:
            own = next((int(l.split()[1]) for l in dump if l.startswith(("summary:", "totals:"))), 0)
        total += own
        print(f"{step:<16}{own / 1e6:>10.1f}{total / 1e6:>11.1f}")
        if step == "first-command":
            break


if __name__ == "__main__":
    main()
