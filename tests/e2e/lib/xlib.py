"""The X library through ctypes, for the tests' small X clients: loaded, with the calls every client
makes declared, and the display of DISPLAY opened."""
import ctypes
import ctypes.util
import sys


def open_display():
    """Returns (x11, display); ends the program when the display cannot be opened."""
    # The library by its soname first: find_library runs ldconfig, slow on a busy machine.
    try:
        x11 = ctypes.CDLL("libX11.so.6")
    except OSError:
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    return x11, display
