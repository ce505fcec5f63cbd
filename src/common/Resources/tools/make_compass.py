#!/usr/bin/env python3
"""Draws the compass rose of the position view as a 150 x 150 PNG: a light
disc with a dark ring, tick marks every 10 degrees (longer every 30), a red
needle pointing north (up) and a grey one pointing south, and a dark "N"
mark near the top edge. Run from the folder src/common/Resources:
python3 tools/make_compass.py
"""
import math

from make_icons import write_png

SIZE = 150
C = (SIZE - 1) / 2.0


def in_triangle(px, py, a, b, c):
    def sign(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = sign((px, py), a, b), sign((px, py), b, c), sign((px, py), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def n_mark(x, y):
    # A small "N" of three strokes centred at (C, 20).
    left, right, top, bottom = C - 5, C + 5, 14, 27
    if not (top <= y <= bottom and left - 1 <= x <= right + 1):
        return False
    if abs(x - left) < 1.2 or abs(x - right) < 1.2:
        return True
    t = (y - top) / (bottom - top)
    return abs(x - (left + t * (right - left))) < 1.3


def pixel(x, y):
    dx, dy = x - C, y - C
    r = math.hypot(dx, dy)
    if r > 74.5:
        return (0, 0, 0, 0)
    if r > 70:
        return (50, 60, 80, 255)
    # Bearing clockwise from north (up).
    bearing = (math.degrees(math.atan2(dx, -dy)) + 360.0) % 360.0
    nearest = round(bearing / 10.0) * 10.0
    arc = abs(bearing - nearest) * math.pi / 180.0 * r
    tick = 12 if int(nearest) % 30 == 0 else 6
    if r > 70 - tick and arc < 1.0:
        return (50, 60, 80, 255)
    if n_mark(x, y):
        return (30, 30, 40, 255)
    north = ((C, C - 50), (C - 7, C), (C + 7, C))
    south = ((C, C + 50), (C - 7, C), (C + 7, C))
    if in_triangle(x, y, *north):
        return (210, 40, 40, 255)
    if in_triangle(x, y, *south):
        return (150, 150, 160, 255)
    return (235, 238, 242, 255)


if __name__ == "__main__":
    write_png("new/compass.png", SIZE, SIZE, pixel)
