#!/usr/bin/env python3
"""Draws the launcher's icons: the logo (an orbit ring with a satellite dot on a dark rounded square) at the
packaging sizes, the 32x32 raw RGBA window icon, and the 64x64 tray glyph (black, drawn by alpha alone).

Run from the repository root: python3 tools/make_icons.py. The outputs are committed under assets/icons/.
"""
import math
import struct
import zlib

OUT = "assets/icons/"
SS = 4  # supersampling per axis


def coverage(size, inside):
    """Anti-aliased coverage in [0,1] of the shape `inside(x, y)` (unit square coordinates)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    hits += 1 if inside(x, y) else 0
            row.append(hits / (SS * SS))
        rows.append(row)
    return rows


def rounded_square(x, y, r=0.22):
    dx = max(abs(x - 0.5) - (0.5 - r), 0)
    dy = max(abs(y - 0.5) - (0.5 - r), 0)
    return dx * dx + dy * dy <= r * r


DOT = (0.5 + 0.30 * math.cos(math.radians(-40)), 0.5 + 0.30 * math.sin(math.radians(-40)))


def ring(x, y, radius=0.30, width=0.075):
    d = math.hypot(x - 0.5, y - 0.5)
    return abs(d - radius) <= width / 2


def dot(x, y, radius=0.085):
    return math.hypot(x - DOT[0], y - DOT[1]) <= radius


def dot_gap(x, y, radius=0.13):
    return math.hypot(x - DOT[0], y - DOT[1]) <= radius


def core(x, y, radius=0.11):
    return math.hypot(x - 0.5, y - 0.5) <= radius


def logo_pixels(size):
    bg = coverage(size, rounded_square)
    fg_ring = coverage(size, lambda x, y: ring(x, y) and not dot_gap(x, y))
    fg_dot = coverage(size, dot)
    fg_core = coverage(size, core)
    dark = (0x14, 0x17, 0x24)
    teal = (0x3d, 0xd9, 0xc4)
    white = (0xf4, 0xf6, 0xfb)
    out = bytearray()
    for y in range(size):
        for x in range(size):
            a = bg[y][x]
            col = list(dark)
            for cov, c in ((fg_ring[y][x], teal), (fg_core[y][x], white), (fg_dot[y][x], white)):
                col = [col[i] * (1 - cov) + c[i] * cov for i in range(3)]
            out += bytes([round(col[0]), round(col[1]), round(col[2]), round(a * 255)])
    return bytes(out)


def tray_pixels(size):
    # The outline of the logo: the rounded square's border, the ring and the satellite, in black.
    def outline(x, y):
        inner = rounded_square((x - 0.5) / 0.86 + 0.5, (y - 0.5) / 0.86 + 0.5)
        border = rounded_square(x, y) and not inner
        return border or (ring(x, y, 0.24, 0.085) and not dot_gap(x, y, 0.12)) or dot(x, y, 0.075) or core(x, y, 0.08)

    cov = coverage(size, outline)
    out = bytearray()
    for y in range(size):
        for x in range(size):
            out += bytes([0, 0, 0, round(cov[y][x] * 255)])
    return bytes(out)


def png(size, rgba, ppm=None):
    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    if ppm:
        out += chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(png_bytes, size):
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return header + entry + png_bytes


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    logos = {s: logo_pixels(s) for s in (32, 128, 256)}
    pngs = {s: png(s, logos[s]) for s in logos}
    open(OUT + "32x32.png", "wb").write(pngs[32])
    open(OUT + "128x128.png", "wb").write(pngs[128])
    open(OUT + "128x128@2x.png", "wb").write(pngs[256])
    open(OUT + "icon.ico", "wb").write(ico(pngs[256], 256))
    open(OUT + "icon.icns", "wb").write(icns([(b"ic07", pngs[128]), (b"ic08", pngs[256])]))
    open(OUT + "window-32x32.rgba", "wb").write(logos[32])
    open(OUT + "tray-64x64.png", "wb").write(png(64, tray_pixels(64), ppm=2835))


if __name__ == "__main__":
    main()
