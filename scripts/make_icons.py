#!/usr/bin/env python3
"""Draws the application icon (a rounded dark tile with a teal chevron and bar) at the
packaging sizes and writes PNG, ICO and ICNS files into resources/icons. Run by hand
when the icon changes; the outputs are committed."""
import os, struct, zlib

def png(size):
    def inside_round(x, y, r):
        cx = min(max(x, r), size - 1 - r); cy = min(max(y, r), size - 1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            u, v = (x + 0.5) / size, (y + 0.5) / size
            px = (0, 0, 0, 0)
            if inside_round(x, y, size * 0.18):
                px = (30, 31, 34, 255)
                # chevron ">" from (0.25,0.28) to (0.52,0.5) to (0.25,0.72), stroke 0.09
                def seg(ax, ay, bx, by):
                    dx, dy = bx - ax, by - ay
                    t = max(0, min(1, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
                    return ((u - ax - t * dx) ** 2 + (v - ay - t * dy) ** 2) ** 0.5
                d = min(seg(0.26, 0.28, 0.52, 0.5), seg(0.52, 0.5, 0.26, 0.72))
                if d < 0.055:
                    px = (38, 198, 182, 255)
                if 0.56 <= u <= 0.76 and 0.66 <= v <= 0.74:
                    px = (223, 225, 229, 255)
            row += bytes(px)
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", raw) + chunk(b"IEND", b""))

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")
os.makedirs(out, exist_ok=True)
p32, p128, p256 = png(32), png(128), png(256)
for name, data in (("32x32.png", p32), ("128x128.png", p128), ("128x128@2x.png", p256)):
    open(os.path.join(out, name), "wb").write(data)
# ICO holding the 256 px PNG; ICNS holding it as an ic08 entry.
ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(p256), 22) + p256
open(os.path.join(out, "icon.ico"), "wb").write(ico)
entry = b"ic08" + struct.pack(">I", 8 + len(p256)) + p256
open(os.path.join(out, "icon.icns"), "wb").write(b"icns" + struct.pack(">I", 8 + len(entry)) + entry)
