#!/usr/bin/env python3
"""Draws the application icon of zebornadump.exe and writes it as an .ico file.

The picture is a memory chip with a "Z" on it: a blue body with rounded
corners, four pins on each side and an amber Z. Every size is rendered from
the same shapes with 4 x 4 supersampling; 16 to 48 pixels are stored as
32-bit bitmaps, 256 pixels as PNG. The output depends only on this script.

Usage: make_icon.py OUTPUT.ico
"""

import struct
import sys
import zlib

BITMAP_SIZES = (16, 24, 32, 48)
PNG_SIZE = 256
SUPERSAMPLING = 4

PIN = (196, 200, 208)
BODY_TOP = (32, 86, 164)
BODY_BOTTOM = (14, 44, 100)
LETTER = (255, 192, 32)


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_segment(x, y, x0, y0, x1, y1, half_width):
    dx, dy = x1 - x0, y1 - y0
    t = ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= half_width ** 2


def colour_at(x, y):
    """Colour (r, g, b) of the point (x, y) of the unit square, or None."""
    if in_rounded_rect(x, y, 0.14, 0.08, 0.86, 0.92, 0.10):
        if (0.30 <= x <= 0.70) and (0.22 <= y <= 0.33 or 0.67 <= y <= 0.78):
            return LETTER
        if near_segment(x, y, 0.62, 0.30, 0.38, 0.70, 0.065):
            return LETTER
        return tuple(round(a + (b - a) * y) for a, b in zip(BODY_TOP, BODY_BOTTOM))
    for centre in (0.24, 0.41, 0.59, 0.76):
        if abs(y - centre) <= 0.045 and (0.03 <= x < 0.14 or 0.86 < x <= 0.97):
            return PIN
    return None


def render(size):
    """Rows of (r, g, b, a) tuples, top row first, with straight alpha."""
    rows = []
    n = SUPERSAMPLING
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            covered = acc[3]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((acc[0] // covered, acc[1] // covered, acc[2] // covered,
                            covered * 255 // (n * n)))
        rows.append(row)
    return rows


def bitmap_image(size):
    """A 32-bit DIB with its AND mask, as an icon entry stores it."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for px, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[px // 8] |= 0x80 >> (px % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def png_image(size):
    rows = render(size)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def icon_file():
    images = [(size, bitmap_image(size)) for size in BITMAP_SIZES]
    images.append((PNG_SIZE, png_image(PNG_SIZE)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = size % 256  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_icon.py OUTPUT.ico\n")
        return 2
    with open(sys.argv[1], "wb") as f:
        f.write(icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main())
