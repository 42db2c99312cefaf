#!/usr/bin/env python3
"""Counts the frames an X window shows: how often its contents change, as the X server sees it.

With the DAMAGE extension at its "non-empty" level the server sends one event each time the window's
damage goes from nothing to something; taking the damage away after each event makes every later draw
count again. A program that draws once per frame of its own is counted once per frame, however many
rectangles it draws; frames it skipped are not counted.

Usage: x_frames.py WINDOW_ID SECONDS   prints the frames per second (the display comes from DISPLAY)
"""
import ctypes
import select
import sys
import time

X_DAMAGE_REPORT_NON_EMPTY = 3
X_DAMAGE_NOTIFY = 0


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


def main():
    window = int(sys.argv[1], 0)
    seconds = float(sys.argv[2])
    x11 = ctypes.CDLL("libX11.so.6")
    damage = ctypes.CDLL("libXdamage.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    damage.XDamageCreate.restype = ctypes.c_ulong
    damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
    damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("x_frames: no display")
    event_base, error_base = ctypes.c_int(), ctypes.c_int()
    if not damage.XDamageQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
        sys.exit("x_frames: no DAMAGE extension")
    handle = damage.XDamageCreate(display, window, X_DAMAGE_REPORT_NON_EMPTY)
    x11.XFlush(display)
    fd = x11.XConnectionNumber(display)
    event = XEvent()
    frames = 0
    start = time.monotonic()
    end = start + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        if not x11.XPending(display):
            select.select([fd], [], [], left)
            continue
        x11.XNextEvent(display, ctypes.byref(event))
        if event.type == event_base.value + X_DAMAGE_NOTIFY:
            frames += 1
            damage.XDamageSubtract(display, handle, 0, 0)
            x11.XFlush(display)
    print(f"{frames / (time.monotonic() - start):.1f}")


if __name__ == "__main__":
    main()
