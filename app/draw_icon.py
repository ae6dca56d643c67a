#!/usr/bin/env python3
"""Draws the installer's icon: a sound wave in the window's blue on a
rounded square. Writes ambience_installer.ico (16 to 64 pixels, 32-bit with
alpha, and 256 pixels for Explorer's large icon views, for Windows'
resources) beside itself and ../window/ambience_installer.xpm (32 pixels,
which the window's frame takes on GTK). Both are committed; run this again
after changing the drawing."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BACKGROUND = (168, 200, 225)  # the window's panel
WAVE = (28, 62, 110)
EDGE = (88, 120, 160)


def coverage_of(size, x, y, inside, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            u = (x + (sx + 0.5) / samples) / size
            v = (y + (sy + 0.5) / samples) / size
            hits += inside(u, v)
    return hits / (samples * samples)


def in_square(u, v, margin=0.04, radius=0.2):
    lo, hi = margin + radius, 1 - margin - radius
    cu, cv = min(max(u, lo), hi), min(max(v, lo), hi)
    return (u - cu) ** 2 + (v - cv) ** 2 <= radius ** 2


def in_inner(u, v):
    return in_square(u, v, margin=0.04 + 0.06, radius=0.14)


# Bars of a sound wave, tallest in the middle.
BARS = [0.18, 0.36, 0.58, 0.36, 0.18]


def in_wave(u, v):
    width = 0.8 / len(BARS)
    for i, height in enumerate(BARS):
        left = 0.1 + i * width + width * 0.18
        right = 0.1 + (i + 1) * width - width * 0.18
        if left <= u <= right and abs(v - 0.5) <= height / 2 + 0.04:
            return True
    return False


def pixels(size):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            square = coverage_of(size, x, y, in_square)
            inner = coverage_of(size, x, y, in_inner)
            wave = coverage_of(size, x, y, in_wave)
            colour = [EDGE[c] * (1 - inner) + BACKGROUND[c] * inner for c in range(3)]
            colour = [WAVE[c] * wave + colour[c] * (1 - wave) for c in range(3)]
            row.append(tuple(int(round(c)) for c in colour) + (int(round(255 * square)),))
        rows.append(row)
    return rows


def dib(size):
    """One icon image: a BITMAPINFOHEADER of twice the height, the 32-bit
    pixels bottom-up, then the 1-bit AND mask (all zero: alpha decides)."""
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + colour + bytes(mask_row * size)


def png(size):
    """A 256 pixel image, stored as PNG as Windows expects an image of that
    size (as a DIB it would be a quarter of a megabyte)."""
    rows = pixels(size)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_ico(path, sizes):
    images = [png(s) if s >= 256 else dib(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def write_xpm(path, size):
    rows = pixels(size)
    palette = {}
    lines = []
    symbols = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-*/=@#$%&"
    for row in rows:
        line = ""
        for (r, g, b, a) in row:
            key = None if a < 128 else (r // 16 * 16, g // 16 * 16, b // 16 * 16)
            if key not in palette:
                n = len(palette)
                palette[key] = symbols[n % len(symbols)] + symbols[n // len(symbols)]
            line += palette[key]
        lines.append(line)
    with open(path, "w") as f:
        f.write("/* XPM */\nstatic const char* ambience_installer_xpm[] = {\n")
        f.write('"%d %d %d 2",\n' % (size, size, len(palette)))
        for key, symbol in palette.items():
            colour = "None" if key is None else "#%02X%02X%02X" % key
            f.write('"%s c %s",\n' % (symbol, colour))
        f.write(",\n".join('"%s"' % line for line in lines))
        f.write("};\n")


if __name__ == "__main__":
    write_ico(os.path.join(HERE, "ambience_installer.ico"), [16, 24, 32, 48, 64, 256])
    write_xpm(os.path.join(HERE, "..", "window", "ambience_installer.xpm"), 32)
