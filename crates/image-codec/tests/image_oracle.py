#!/usr/bin/python3
"""Writes test pictures and Pillow's decode of each, for the image decoder tests.

Usage: image_oracle.py OUTDIR. For every case NAME it writes NAME.png or
NAME.jpg and NAME.rgba: u32 width, u32 height (little-endian), then Pillow's
decode converted to RGBA. Cases Pillow cannot write (16-bit colour,
interlaced) are encoded here by a small PNG writer, then decoded by Pillow.
"""
import io
import random
import struct
import sys
import zlib

from PIL import Image

W, H = 37, 23  # odd sizes exercise edge handling and Adam7 partial passes
rnd = random.Random(7)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bytes(width, height, color_type, depth, rows, interlace=False):
    """rows: list of bytes per row (unfiltered, full image)."""
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[color_type]
    bpp = channels * depth // 8
    raw = bytearray()
    if not interlace:
        for r in rows:
            raw += b"\x00" + r
    else:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        for x0, y0, dx, dy in passes:
            xs = range(x0, width, dx)
            if not xs:
                continue
            for y in range(y0, height, dy):
                row = rows[y]
                raw += b"\x00" + b"".join(row[x * bpp:(x + 1) * bpp] for x in xs)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlace else 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def random_rows(width, height, bytes_per_pixel):
    return [bytes(rnd.randrange(256) for _ in range(width * bytes_per_pixel)) for _ in range(height)]


def gradient(mode):
    im = Image.new("RGB", (W, H))
    im.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256) for y in range(H) for x in range(W)])
    return im.convert(mode) if mode != "RGB" else im


def save(out, name, data, ext):
    with open(f"{out}/{name}.{ext}", "wb") as f:
        f.write(data)
    im = Image.open(io.BytesIO(data))
    im.load()
    rgba = im.convert("RGBA")
    with open(f"{out}/{name}.rgba", "wb") as f:
        f.write(struct.pack("<II", rgba.width, rgba.height) + rgba.tobytes())


def pillow_bytes(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def main():
    out = sys.argv[1]
    save(out, "png_rgb8", pillow_bytes(gradient("RGB"), "PNG"), "png")
    rgba = gradient("RGB").convert("RGBA")
    rgba.putalpha(Image.linear_gradient("L").resize((W, H)))
    save(out, "png_rgba8", pillow_bytes(rgba, "PNG"), "png")
    save(out, "png_grey8", pillow_bytes(gradient("L"), "PNG"), "png")
    la = gradient("LA")
    save(out, "png_grey_alpha8", pillow_bytes(la, "PNG"), "png")
    save(out, "png_palette", pillow_bytes(gradient("RGB").convert("P", palette=Image.ADAPTIVE, colors=16), "PNG"), "png")
    pal_t = gradient("RGB").convert("P", palette=Image.ADAPTIVE, colors=8)
    save(out, "png_palette_trns", pillow_bytes(pal_t, "PNG", transparency=3), "png")
    save(out, "png_rgb16", png_bytes(W, H, 2, 16, random_rows(W, H, 6)), "png")
    save(out, "png_rgba16", png_bytes(W, H, 6, 16, random_rows(W, H, 8)), "png")
    save(out, "png_rgb8_interlaced", png_bytes(W, H, 2, 8, random_rows(W, H, 3), interlace=True), "png")
    save(out, "png_grey_alpha8_interlaced", png_bytes(W, H, 4, 8, random_rows(W, H, 2), interlace=True), "png")
    save(out, "jpeg_baseline", pillow_bytes(gradient("RGB"), "JPEG", quality=90), "jpg")
    save(out, "jpeg_progressive", pillow_bytes(gradient("RGB"), "JPEG", quality=85, progressive=True), "jpg")
    save(out, "jpeg_grey", pillow_bytes(gradient("L"), "JPEG", quality=90), "jpg")
    with open(f"{out}/jpeg_cmyk.jpg", "wb") as f:
        f.write(pillow_bytes(gradient("CMYK"), "JPEG", quality=90))


if __name__ == "__main__":
    main()
