#!/usr/bin/env python3
"""Holds one thread of another process stopped while its other threads run on, then lets it go.

Usage: hold_thread.py TID   (the main thread's id is the process id)

The thread is seized with ptrace and interrupted; "held" is printed once it has stopped. It is let go when
standard input closes (or says anything), and "released" is printed. Needs the privilege to trace the
process (the tests run as root).
"""
import ctypes
import os
import sys

PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
WALL = 0x40000000


def main():
    tid = int(sys.argv[1])
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    libc.ptrace.restype = ctypes.c_long

    def ptrace(request):
        if libc.ptrace(request, tid, None, None) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"ptrace({request:#x}, {tid}): {os.strerror(err)}")

    ptrace(PTRACE_SEIZE)
    ptrace(PTRACE_INTERRUPT)
    os.waitpid(tid, WALL)
    print("held", flush=True)
    sys.stdin.read(1)
    ptrace(PTRACE_DETACH)
    print("released", flush=True)


if __name__ == "__main__":
    main()
