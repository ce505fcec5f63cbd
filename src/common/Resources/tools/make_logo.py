#!/usr/bin/env python3
"""Draws the maker's logo of the about box as a PNG file: a deep teal band
with rounded ends, a light scanner fan on its left and four white bars on
its right, 150 x 52 pixels on a transparent ground. Run from the folder
src/common/Resources: python3 tools/make_logo.py
"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 150, 52
TEAL = (18, 96, 122, 255)
LIGHT = (150, 220, 235, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def logo(x, y):
    r = HEIGHT / 2
    cx = min(max(x + 0.5, r), WIDTH - r)
    if math.hypot(x + 0.5 - cx, y + 0.5 - r) > r:
        return CLEAR
    # The fan: rays from a point on the left edge of the band.
    dx, dy = x + 0.5 - 12, y + 0.5 - r
    dist = math.hypot(dx, dy)
    if 7 < dist < 36 and dx > 0 and abs(math.atan2(dy, dx)) < 0.7:
        if int(math.degrees(math.atan2(dy, dx)) + 40) % 10 < 4:
            return LIGHT
    # Four white bars of rising height.
    for i, h in enumerate((10, 17, 24, 31)):
        left = 92 + i * 12
        if left <= x < left + 7 and r + 15 - h <= y < r + 15:
            return WHITE
    return TEAL


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "..", "VARD_Logo.png"), WIDTH, HEIGHT, logo)
