#!/usr/bin/env python3
"""Prints the X server's time now (milliseconds, as in the events it sends), the way a launcher learns the
time of the user's action to put into a startup id: a property changed on a window of its own comes back
as a PropertyNotify event that carries the server's time.

Usage: x_server_time.py   (the display comes from DISPLAY)
"""
import ctypes

import xlib


class XPropertyEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("atom", ctypes.c_ulong),
        ("time", ctypes.c_ulong),
        ("state", ctypes.c_int),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xproperty", XPropertyEvent), ("pad", ctypes.c_long * 24)]


PROPERTY_NOTIFY = 28
PROPERTY_CHANGE_MASK = 1 << 22


def main():
    x11, display = xlib.open_display()
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    x11.XSelectInput(display, window, PROPERTY_CHANGE_MASK)
    atom = x11.XInternAtom(display, b"_ORVELLO_TEST_TIME", 0)
    string = x11.XInternAtom(display, b"STRING", 0)
    x11.XChangeProperty(display, window, atom, string, 8, 0, b"t", 1)  # PropModeReplace
    event = XEvent()
    while True:
        x11.XNextEvent(display, ctypes.byref(event))
        if event.xproperty.type == PROPERTY_NOTIFY and event.xproperty.window == window:
            break
    print(event.xproperty.time)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
