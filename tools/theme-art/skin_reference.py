#!/usr/bin/env python3
"""Reference painter of the blocky surface skin, written apart from the C++
skin: it paints every sheet from the block rules and writes one golden file
per (kind, tint) case, raw RGBA rows from the top. Standard library only.

    tools/theme-art/skin_reference.py apps/call-ui/tests/screens/theme_menu/golden

File names: skin_<kind>_<case>.rgba, <case> one of the names in CASES.
Tint channels are float32 sRGB values, as the theme stores them; the rest
of the arithmetic is double precision.
"""
import os
import struct
import sys

M32 = 0xFFFFFFFF


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# (case name, sRGB tint or None); channels given as n / 255 or fractions.
CASES = [
    ("plain", None),
    ("red", (1.0, 0.0, 0.0)),
    ("grey111", (111 / 255, 111 / 255, 111 / 255)),
    ("blue", (0x33 / 255, 0x66 / 255, 0xCC / 255)),
    ("yellow", (1.0, 1.0, 0x55 / 255)),
]
KINDS = [0, 1, 3, 4]


def noise(bx, by):
    h = (bx * 0x9E3779B1 + by * 0x85EBCA77) & M32
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & M32
    h ^= h >> 16
    return h % 11


def to_linear(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def to_srgb(l):
    return l * 12.92 if l <= 0.0031308 else 1.055 * l ** (1 / 2.4) - 0.055


def round_half_away(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


def recolour(c, factor):
    l = min(max(to_linear(c / 255) * factor, 0.0), 1.0)
    return min(max(round_half_away(to_srgb(l) * 255), 0), 255)


def stone(x, y, outline, shadow, highlight, face):
    bx, by = x // 2, y // 2
    if bx in (0, 19) or by in (0, 19):
        return outline
    if y >= 34 or bx == 18:
        return shadow
    if by == 1 or bx == 1:
        return highlight
    return face + noise(bx, by)


def kind_pixel(kind, x, y):
    """An opaque grey (0..255), or None for a transparent pixel."""
    if kind == 0:
        return stone(x, y, 0, 86, 170, 106)
    if kind == 1:
        return stone(x, y, 255, 94, 175, 112)
    if kind == 3:
        bx, by = x // 2, y // 2
        if bx in (0, 19) or by in (0, 19):
            return 0
        return 39 + min(max(noise(bx, by), 3), 7)
    bx, by = x // 2, y // 2
    if (bx in (0, 11) and by in (0, 1, 10, 11)) or (bx in (1, 10) and by in (0, 11)):
        return None
    if bx in (1, 10) and by in (1, 10):
        return 0
    if bx in (0, 11) or by in (0, 11):
        return 0
    m, n = min(bx, by), min(11 - bx, 11 - by)
    if m < 3 and n < 3:
        return 85 if m > n else 255
    if m < 3:
        return 255
    if n < 3:
        return 85
    if (bx, by) == (8, 8):
        return 85
    if (bx, by) == (3, 3):
        return 255
    return 198


def paint(kind, tint):
    size = 24 if kind == 4 else 40
    factors = None
    if tint is not None and kind != 3:
        base = to_linear((198 if kind == 4 else 111) / 255)
        factors = [to_linear(f32(c)) / base for c in tint]
    out = bytearray()
    for y in range(size):
        for x in range(size):
            g = kind_pixel(kind, x, y)
            if g is None:
                out += bytes((0, 0, 0, 0))
                continue
            rgb = [g, g, g] if factors is None else [recolour(g, f) for f in factors]
            out += bytes(rgb + [255])
    return bytes(out)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for kind in KINDS:
        for name, tint in CASES:
            with open(os.path.join(folder, f"skin_{kind}_{name}.rgba"), "wb") as f:
                f.write(paint(kind, tint))


if __name__ == "__main__":
    main(sys.argv[1])
