#!/usr/bin/env python3
"""Draws the workbench's plain icons and its info-page picture as PNG files.

Each icon is a rounded square in a colour of its own with a simple white
mark, so that tool-bar buttons can be told apart; the info page is a dark
blue picture with a light horizon band and a stylised bird. Run from the
folder src/common/Resources: python3 tools/make_icons.py
"""
import math
import os
import struct
import zlib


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
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def hue_colour(h):
    h = h % 1.0
    i = int(h * 6)
    f = h * 6 - i
    v, s = 0.85, 0.65
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    r, g, b = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i % 6]
    return int(r * 255), int(g * 255), int(b * 255)


MARKS = ["plus", "minus", "ring", "bar", "cross", "dot", "tri", "square"]


def icon(path, index, count):
    colour = hue_colour(index / max(count, 1))
    mark = MARKS[index % len(MARKS)]
    size = 22

    def pixel(x, y):
        cx, cy = x - 10.5, y - 10.5
        inside = max(abs(cx), abs(cy)) <= 10 and not (abs(cx) > 7 and abs(cy) > 7 and
                                                     math.hypot(abs(cx) - 7, abs(cy) - 7) > 3)
        if not inside:
            return (0, 0, 0, 0)
        white = False
        if mark == "plus":
            white = (abs(cx) < 1.5 and abs(cy) < 6) or (abs(cy) < 1.5 and abs(cx) < 6)
        elif mark == "minus":
            white = abs(cy) < 1.5 and abs(cx) < 6
        elif mark == "ring":
            white = 3.5 < math.hypot(cx, cy) < 6
        elif mark == "bar":
            white = abs(cx) < 2 and abs(cy) < 6
        elif mark == "cross":
            white = abs(abs(cx) - abs(cy)) < 1.5 and abs(cx) < 6
        elif mark == "dot":
            white = math.hypot(cx, cy) < 4
        elif mark == "tri":
            white = -5 < cy < 5 and abs(cx) < (cy + 5) * 0.6
        else:
            white = abs(cx) < 4.5 and abs(cy) < 4.5 and not (abs(cx) < 2.5 and abs(cy) < 2.5)
        return (255, 255, 255, 255) if white else colour + (255,)

    write_png(path, size, size, pixel)


def led(path, colour):
    def pixel(x, y):
        d = math.hypot(x - 7.5, y - 7.5)
        if d > 7:
            return (0, 0, 0, 0)
        shade = 1.0 - 0.4 * d / 7
        return tuple(int(c * shade) for c in colour) + (255,)
    write_png(path, 16, 16, pixel)


def splash(path):
    width, height = 480, 320

    def pixel(x, y):
        t = y / height
        r, g, b = int(10 + 30 * t), int(30 + 60 * t), int(70 + 110 * t)
        if abs(y - 0.72 * height) < 3:
            r, g, b = 230, 200, 120
        # A bird: two arcs meeting at the body.
        cx, cy = x - width / 2, y - height * 0.4
        for side in (-1, 1):
            ax = cx - side * 45
            d = math.hypot(ax, cy + 30)
            if abs(d - 50) < 4 and cy < -5 and side * cx > 0:
                r, g, b = 245, 245, 250
        if math.hypot(cx, cy + 4) < 7:
            r, g, b = 245, 245, 250
        return (r, g, b, 255)

    write_png(path, width, height, pixel)


ICONS = [
    "new/3d.png", "new/frame_image.png", "new/vehiclebasic.png", "new/icon_compass.png",
    "new/objectviewer.png", "new/objectgraph.png", "icons/system-help.png", "new/streetmap.png",
    "new/noisegraph.png", "bookmark_toolbar.png", "new/traceviewer.png", "new/objectlogviewer.png",
    "new/framedata.png", "new/viewmag+.png", "new/viewmag-.png", "new/viewmagfit.png", "new/gohome.png",
    "new/remcol.png", "new/terrain.png", "new/rays.png", "new/window_fullscreen.png", "new/configure.png",
    "new/ruler.png", "new/label.png", "new/ksnapshot.png", "new/player_play.png", "new/player_pause.png",
    "new/player_stop.png", "new/redo.png", "new/redo-hmirror.png", "new/player_rew2start.png",
    "new/player_start.png", "new/player_end.png", "new/reload.png", "new/media-record.png",
    "new/cut_start.png", "new/cut_end.png", "new/cut_save.png", "new/labelsave.png", "new/labelload.png",
    "new/open.png", "program-icon-lumo.png",
]

if __name__ == "__main__":
    for i, name in enumerate(ICONS):
        icon(name, i, len(ICONS))
    led("connected.png", (60, 200, 60))
    led("not_connected.png", (210, 50, 50))
    splash("splashscreen-kestrel.png")
    for name in ICONS + ["connected.png", "not_connected.png", "splashscreen-kestrel.png"]:
        print("    <file>Resources/" + name + "</file>")
