#!/usr/bin/env python3
"""Draws the surface pattern of the Quon theme preset: a greyscale
1920 x 960 JPEG of soft, overlapping contour rings on mid grey, laid over
panel surfaces at low opacity. Needs python3-pil (Debian package), used by
this tool only; the picture is committed.

    /usr/bin/python3 tools/theme-art/make_pattern.py apps/call-ui/assets/surface_pattern.jpg
"""
import math
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

WIDTH, HEIGHT = 1920, 960
SEED = 20260
RINGS = 26


def draw(path):
    rng = random.Random(SEED)
    img = Image.new("L", (WIDTH, HEIGHT), 128)
    d = ImageDraw.Draw(img)
    for _ in range(RINGS):
        cx, cy = rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT)
        r = rng.uniform(60, 420)
        while r > 8:
            shade = 128 + int(60 * math.sin(r / 17.0))
            # The pattern tiles: every ring is drawn at its wrapped copies too.
            for ox in (-WIDTH, 0, WIDTH):
                for oy in (-HEIGHT, 0, HEIGHT):
                    d.ellipse((cx + ox - r, cy + oy - r, cx + ox + r, cy + oy + r), outline=shade, width=3)
            r -= rng.uniform(9, 16)
    img = img.filter(ImageFilter.GaussianBlur(1.2))
    img.save(path, "JPEG", quality=90)


if __name__ == "__main__":
    draw(sys.argv[1])
