#!/usr/bin/env python3
"""Draws the call application's icon: a 1024 x 1024 truecolour PNG (no
alpha) of a green ring with a tail on the near-black background of the Quon
theme, antialiased by 4 x 4 supersampling. Standard library only.

    tools/app-icon/make_icon.py apps/call/assets/icon.png
"""
import math
import struct
import sys
import zlib

SIZE = 1024
BACKGROUND = (0x0A, 0x0A, 0x0A)
ACCENT = (0x00, 0xFF, 0x22)
CENTRE = SIZE / 2
RING_OUTER = 330.0
RING_INNER = 222.0
TAIL_HALF_WIDTH = 54.0
TAIL_FROM = (CENTRE + 150.0, CENTRE + 150.0)
TAIL_TO = (CENTRE + 330.0, CENTRE + 330.0)
SUB = 4


def inside(x, y):
    r = math.hypot(x - CENTRE, y - CENTRE)
    if RING_INNER <= r <= RING_OUTER:
        return True
    # The tail: a capsule along the diagonal, out of the ring's lower right.
    (ax, ay), (bx, by) = TAIL_FROM, TAIL_TO
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= TAIL_HALF_WIDTH


def coverage(px, py):
    hits = 0
    for sy in range(SUB):
        for sx in range(SUB):
            if inside(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB):
                hits += 1
    return hits / (SUB * SUB)


def main(out):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            # Only pixels near an edge need supersampling.
            c = 1.0 if inside(x + 0.5, y + 0.5) else 0.0
            r = math.hypot(x + 0.5 - CENTRE, y + 0.5 - CENTRE)
            if abs(r - RING_OUTER) < 2 or abs(r - RING_INNER) < 2 or (x + y > SIZE + 150 and x + y < SIZE + 1000):
                c = coverage(x, y)
            row += bytes(round(b + (a - b) * c) for a, b in zip(ACCENT, BACKGROUND))
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
