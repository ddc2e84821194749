#!/usr/bin/env python3
"""Draws the shell's emblem (a ring with a spark, on a rounded square) into manifest/desktop-icons/.

Only the standard library is used, so the icons can be redrawn on any machine.
"""
import math
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "manifest", "desktop-icons")


def pixel(x, y, size):
    """RGBA of one pixel of the emblem, with 4x4 supersampling for smooth edges."""
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size * 2 - 1
            v = (y + (sy + 0.5) / 4) / size * 2 - 1
            # rounded square background
            r = 0.28
            qx, qy = max(abs(u) - (1 - r), 0), max(abs(v) - (1 - r), 0)
            inside = math.hypot(qx, qy) <= r * 0.98
            if not inside:
                continue
            d = math.hypot(u, v)
            if 0.42 <= d <= 0.62:
                c = (255, 255, 255)
            elif d < 0.2:
                c = (255, 214, 102)
            else:
                t = (v + 1) / 2
                c = (int(40 + 30 * t), int(90 + 40 * t), int(200 - 40 * t))
            acc[0] += c[0]
            acc[1] += c[1]
            acc[2] += c[2]
            acc[3] += 255
    n = 16
    a = acc[3] / n
    if a == 0:
        return (0, 0, 0, 0)
    k = acc[3] / 255
    return (round(acc[0] / k), round(acc[1] / k), round(acc[2] / k), round(a))


def png(size):
    rows = b""
    for y in range(size):
        rows += b"\x00" + b"".join(bytes(pixel(x, y, size)) for x in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An ICO file whose entries are PNG images (allowed since Windows Vista)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {"32x32.png": png(32), "128x128.png": png(128), "128x128@2x.png": png(256), "icon.png": png(512)}
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    with open(os.path.join(OUT, "icon.ico"), "wb") as f:
        f.write(ico([(32, files["32x32.png"]), (256, files["128x128@2x.png"])]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
