#!/usr/bin/env python3
"""Draws the analytics mark (three rising bars on a rounded square) and writes
the program's icon files next to this script. Standard library only; run it
once after changing the drawing and commit the images.

    python3 draw_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The drawing, in unit coordinates (0..1, y downwards).
TILE_MARGIN = 0.0625
TILE_RADIUS = 0.20
TOP_COLOUR = (0x2E, 0x7D, 0xF6)
BOTTOM_COLOUR = (0x1A, 0x4F, 0xB8)
BAR_COLOUR = (0xFF, 0xFF, 0xFF)
BAR_RADIUS = 0.035
BASELINE = 0.76
BARS = [  # (left, right, top)
    (0.24, 0.36, 0.54),
    (0.44, 0.56, 0.42),
    (0.64, 0.76, 0.26),
]


def rounded_rect_distance(x, y, left, top, right, bottom, radius):
    """Signed distance from (x, y) to a rounded rectangle; negative inside."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def coverage(distance, pixel):
    """Anti-aliased coverage of a pixel whose centre lies `distance` from an edge."""
    return min(1.0, max(0.0, 0.5 - distance / pixel))


def render(size):
    """RGBA rows, top to bottom, as one bytes object."""
    pixel = 1.0 / size
    out = bytearray()
    for row in range(size):
        y = (row + 0.5) * pixel
        shade = min(1.0, max(0.0, (y - TILE_MARGIN) / (1 - 2 * TILE_MARGIN)))
        background = [t + (b - t) * shade for t, b in zip(TOP_COLOUR, BOTTOM_COLOUR)]
        for col in range(size):
            x = (col + 0.5) * pixel
            tile = coverage(
                rounded_rect_distance(x, y, TILE_MARGIN, TILE_MARGIN, 1 - TILE_MARGIN, 1 - TILE_MARGIN, TILE_RADIUS),
                pixel)
            if tile <= 0.0:
                out += b"\0\0\0\0"
                continue
            bar = 0.0
            for left, right, top in BARS:
                d = rounded_rect_distance(x, y, left, top, right, BASELINE, BAR_RADIUS)
                bar = max(bar, coverage(d, pixel))
            rgb = [round(bg + (fg - bg) * bar) for bg, fg in zip(background, BAR_COLOUR)]
            out += bytes(rgb) + bytes([round(255 * tile)])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[r * stride:(r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico_bitmap(size, rgba):
    """A 32-bit ICO image: BITMAPINFOHEADER, BGRA rows bottom-up, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    stride = size * 4
    rows = []
    for r in reversed(range(size)):
        line = rgba[r * stride:(r + 1) * stride]
        rows.append(b"".join(bytes((line[i + 2], line[i + 1], line[i], line[i + 3])) for i in range(0, stride, 4)))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for r in reversed(range(size)):
        bits = bytearray(mask_stride)
        for c in range(size):
            if rgba[(r * size + c) * 4 + 3] == 0:
                bits[c // 8] |= 0x80 >> (c % 8)
        mask += bits
    return header + b"".join(rows) + bytes(mask)


def ico(sizes):
    images = []
    for size in sizes:
        rgba = render(size)
        images.append(png(size, rgba) if size >= 256 else ico_bitmap(size, rgba))
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        edge = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + b"".join(images)


def main():
    files = {
        "32x32.png": lambda: png(32, render(32)),
        "128x128.png": lambda: png(128, render(128)),
        "128x128@2x.png": lambda: png(256, render(256)),
        "icon.png": lambda: png(512, render(512)),
        "icon.ico": lambda: ico([16, 24, 32, 48, 64, 128, 256]),
    }
    for name, make in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
