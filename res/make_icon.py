#!/usr/bin/env python3
"""Draws the program icon (a hub with three linked nodes on a blue tile) and writes it as a PNG.

Usage: res/make_icon.py [OUT] [SIZE]   (defaults: res/velloran.png, 64)
Uses only the standard library; each pixel is sampled 4x4 times for smooth edges.
"""
import math
import struct
import sys
import zlib


def rounded_tile(x, y, size, radius):
    """True inside a square of side size with rounded corners."""
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def shape(x, y, size):
    """Colour (r, g, b, a) of one sample point, in a 64-unit design scaled to size."""
    u, v = x * 64.0 / size, y * 64.0 / size
    if not rounded_tile(u, v, 64.0, 12.0):
        return (0, 0, 0, 0)
    hub = (32.0, 33.0)
    nodes = [(32.0 + 19.0 * math.cos(a), 33.0 + 19.0 * math.sin(a))
             for a in (math.radians(-90), math.radians(30), math.radians(150))]
    if math.hypot(u - hub[0], v - hub[1]) <= 8.5:
        return (255, 196, 40, 255)          # the center, amber
    for nx, ny in nodes:
        if math.hypot(u - nx, v - ny) <= 6.5:
            return (255, 255, 255, 255)     # a node
        if segment_distance(u, v, hub[0], hub[1], nx, ny) <= 2.2:
            return (220, 236, 255, 255)     # its link
    top, bottom = (40, 110, 200), (18, 60, 130)
    t = v / 64.0
    return tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,)


def pixel(x, y, size):
    samples = [shape(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0, size) for i in range(4) for j in range(4)]
    alpha = sum(s[3] for s in samples)
    if alpha == 0:
        return (0, 0, 0, 0)
    rgb = [round(sum(s[c] * s[3] for s in samples) / alpha) for c in range(3)]
    return (rgb[0], rgb[1], rgb[2], round(alpha / len(samples)))


def png(size):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "res/velloran.png"
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    with open(out, "wb") as f:
        f.write(png(size))
