#!/usr/bin/env python3
"""Holds a process's main thread for a while at the Nth call of one of its functions from now on.

Usage: stall_call.py PID SYMBOL N SECONDS   (x86-64; SYMBOL as nm prints it, demangled)

The main thread is seized with ptrace and a breakpoint is put at the function's first instruction; "armed"
is printed. The Nth time the thread reaches it, the thread is kept stopped for SECONDS ("stalled" is
printed when that begins), then the breakpoint is taken away, the thread goes on and is let go
("released"). Calls before the Nth run on as usual. Only the main thread is traced, so the function must be
one that runs on the main thread only. Needs the privilege to trace the process (the tests run as root).

SIGTERM ends the hold early at any point: the function's first byte is put back, a thread stopped at the
breakpoint is moved back to it, and the thread is let go ("released"), so that the process runs on as if it
had never been traced. (A SIGKILL would leave the breakpoint behind, and the process's next call of the
function would end it with SIGTRAP.)
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

PTRACE_CONT = 7
PTRACE_SINGLESTEP = 9
PTRACE_GETREGS = 12
PTRACE_SETREGS = 13
PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
PTRACE_EVENT_STOP = 128
WALL = 0x40000000
RIP = 16  # index of rip in x86-64's struct user_regs_struct


class Regs(ctypes.Structure):
    _fields_ = [("r", ctypes.c_ulonglong * 27)]


libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long


def ptrace(request, tid, addr=None, data=None):
    if libc.ptrace(request, tid, addr, data) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"ptrace({request:#x}, {tid}): {os.strerror(err)}")


def function_address(pid, symbol):
    exe = os.readlink(f"/proc/{pid}/exe")
    listing = subprocess.run(["nm", "-C", "--defined-only", exe], capture_output=True, text=True, check=True).stdout
    offsets = [int(line.split(" ", 2)[0], 16) for line in listing.splitlines()
               if line.split(" ", 2)[-1] == symbol and line.split(" ", 2)[1] in ("T", "t")]
    if len(offsets) != 1:
        raise SystemExit(f"{symbol}: {len(offsets)} definitions in {exe}")
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            if len(fields) >= 6 and fields[5] == exe and int(fields[2], 16) == 0:
                return int(fields[0].split("-")[0], 16) + offsets[0]
    raise SystemExit(f"no mapping of {exe} in {pid}")


POLL_S = 0.002
stop_asked = False


def on_term(signum, frame):
    global stop_asked
    stop_asked = True


def wait_stop(tid, stoppable=False):
    """The thread's next stop as (signal, event); None if `stoppable` and SIGTERM came first.

    Polled, so that the handler of SIGTERM only sets a flag: no stop is ever taken from the kernel and lost.
    """
    while True:
        if stoppable and stop_asked:
            return None
        waited, status = os.waitpid(tid, WALL | os.WNOHANG)
        if waited == tid:
            break
        time.sleep(POLL_S)
    if not os.WIFSTOPPED(status):
        raise SystemExit(f"thread {tid} ended")
    return os.WSTOPSIG(status), status >> 16


def let_go(pid, mem, address, original):
    """Takes the breakpoint out of a running thread and detaches from it."""
    os.pwrite(mem, original, address)
    ptrace(PTRACE_INTERRUPT, pid)
    sig, event = wait_stop(pid)
    passed = 0
    if event != PTRACE_EVENT_STOP:
        regs = Regs()
        ptrace(PTRACE_GETREGS, pid, None, ctypes.byref(regs))
        if sig == signal.SIGTRAP and regs.r[RIP] - 1 == address:
            # It reached the breakpoint before the byte went back: run the first instruction again.
            regs.r[RIP] = address
            ptrace(PTRACE_SETREGS, pid, None, ctypes.byref(regs))
        else:
            passed = sig
    ptrace(PTRACE_DETACH, pid, None, ctypes.c_void_p(passed))


def main():
    pid, symbol, nth, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    signal.signal(signal.SIGTERM, on_term)
    address = function_address(pid, symbol)
    mem = os.open(f"/proc/{pid}/mem", os.O_RDWR)
    ptrace(PTRACE_SEIZE, pid)
    ptrace(PTRACE_INTERRUPT, pid)
    wait_stop(pid)
    original = os.pread(mem, 1, address)
    os.pwrite(mem, b"\xcc", address)
    print("armed", flush=True)
    ptrace(PTRACE_CONT, pid)
    hits = 0
    regs = Regs()
    while True:
        stop = wait_stop(pid, stoppable=True)
        if stop is None:
            let_go(pid, mem, address, original)
            print("released", flush=True)
            return
        sig, event = stop
        if event == PTRACE_EVENT_STOP:
            ptrace(PTRACE_CONT, pid)
            continue
        if sig != signal.SIGTRAP:
            ptrace(PTRACE_CONT, pid, None, ctypes.c_void_p(sig))
            continue
        ptrace(PTRACE_GETREGS, pid, None, ctypes.byref(regs))
        if regs.r[RIP] - 1 != address:
            ptrace(PTRACE_CONT, pid, None, ctypes.c_void_p(sig))
            continue
        hits += 1
        # Back to the function's first instruction, as it was.
        os.pwrite(mem, original, address)
        regs.r[RIP] = address
        ptrace(PTRACE_SETREGS, pid, None, ctypes.byref(regs))
        if hits == nth:
            print("stalled", flush=True)
            end = time.monotonic() + seconds
            while not stop_asked and time.monotonic() < end:
                time.sleep(min(0.05, max(0, end - time.monotonic())))
            break
        ptrace(PTRACE_SINGLESTEP, pid)
        wait_stop(pid)
        if stop_asked:
            break
        os.pwrite(mem, b"\xcc", address)
        ptrace(PTRACE_CONT, pid)
    ptrace(PTRACE_DETACH, pid)
    print("released", flush=True)


if __name__ == "__main__":
    main()
