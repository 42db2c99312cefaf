"""GNOME Shell's own D-Bus interfaces for the end-to-end tests, one call per run.

usage: gnome_shell_bus.py windows                  JSON: {"windows": GetWindows, "apps": GetRunningApplications}
       gnome_shell_bus.py screenshot FILE X Y W H  a PPM of the box of a screenshot the shell writes to FILE
       gnome_shell_bus.py keys COMBO...            each COMBO (keysyms joined by "+", e.g. Alt_L+F4) typed
       gnome_shell_bus.py click X Y                the pointer moved to X, Y and its left button clicked
       gnome_shell_bus.py hold                     a RemoteDesktop session held open until this ends

The shell answers Introspect and Screenshot only to a connection that owns one of the names its own
portal and screenshot tool own, so this connection owns them first. Keys and the pointer go through a
RemoteDesktop session of Mutter's, which lives as long as this connection.
"""
import json
import signal
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, iface, method, args=None, reply=None):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 20000, None)


def own(name):
    # 4: do not queue; 1 is the primary owner, 4 already the owner.
    (answer,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                     GLib.Variant("(su)", (name, 4)), "(u)").unpack()
    if answer not in (1, 4):
        sys.exit(f"could not own {name}: {answer}")


def plain(value):
    return {k: (v if isinstance(v, (str, int, float, bool)) else str(v)) for k, v in value.items()}


def windows():
    own("org.freedesktop.impl.portal.desktop.gnome")
    introspect = ("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect")
    (found,) = call(*introspect, "GetWindows", None, "(a{ta{sv}})").unpack()
    (apps,) = call(*introspect, "GetRunningApplications", None, "(a{sa{sv}})").unpack()
    print(json.dumps({"windows": {str(k): plain(v) for k, v in found.items()}, "apps": {k: plain(v) for k, v in apps.items()}}))


def screenshot(file, x, y, w, h):
    own("org.gnome.Screenshot")
    ok, written = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                       "Screenshot", GLib.Variant("(bbs)", (False, False, file)), "(bs)").unpack()
    if not ok:
        sys.exit("the screenshot failed")
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(written)
    pixels = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    out = bytearray(f"P6\n{w} {h}\n255\n".encode())
    for row in range(y, y + h):
        for col in range(x, x + w):
            at = row * stride + col * channels
            out += pixels[at:at + 3]
    sys.stdout.buffer.write(bytes(out))


def remote_desktop():
    (session,) = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                      "CreateSession", None, "(o)").unpack()
    iface = ("org.gnome.Mutter.RemoteDesktop", session, "org.gnome.Mutter.RemoteDesktop.Session")
    call(*iface, "Start")
    return lambda method, signature, *args: call(*iface, method, GLib.Variant(signature, args))


KEYSYMS = {"Escape": 0xff1b, "Alt_L": 0xffe9, "F4": 0xffc1}


def keys(combos):
    send = remote_desktop()
    for combo in combos:
        syms = [KEYSYMS[name] for name in combo.split("+")]
        for sym in syms:
            send("NotifyKeyboardKeysym", "(ub)", sym, True)
        for sym in reversed(syms):
            send("NotifyKeyboardKeysym", "(ub)", sym, False)


def click(x, y):
    send = remote_desktop()
    # Relative motion only (absolute motion needs a screen cast stream): first to the top left corner.
    send("NotifyPointerMotionRelative", "(dd)", -100000.0, -100000.0)
    send("NotifyPointerMotionRelative", "(dd)", float(x), float(y))
    send("NotifyPointerButton", "(ib)", 0x110, True)
    send("NotifyPointerButton", "(ib)", 0x110, False)


command, *rest = sys.argv[1:]
if command == "windows":
    windows()
elif command == "screenshot":
    screenshot(rest[0], *map(int, rest[1:5]))
elif command == "keys":
    keys(rest)
elif command == "hold":
    remote_desktop()
    print("ready", flush=True)
    signal.pause()
elif command == "click":
    click(int(rest[0]), int(rest[1]))
else:
    sys.exit(f"unknown command {command}")
