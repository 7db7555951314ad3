#!/usr/bin/env python3
"""Draws the module's pictures and writes them next to the resource script.

    python3 tools/make_art.py [output folder]      (default: res/)

res/app.ico   icon group 100: an open carton with a green arrow going into it,
              16x16, 24x24, 32x32 and 48x48 (the small and large icon at
              96 and 144 dots per inch), in 16 colours: every Windows since
              3.1 draws these, and four of them take less room than one
              32-bit image of 48x48.
res/side.bmp  bitmap 101: the side panel of the start and licence dialogs,
              93 x 302 pixels, 4 bits per pixel, run-length encoded
              (BI_RLE4), which LoadBitmap decodes on every Windows: a
              dithered blue gradient, a few sheets drifting down and the
              same carton at the bottom.

Only the standard library is used; the output is the same on every run.
"""

import os
import struct
import sys

# ---- Colours ---------------------------------------------------------------

OUTLINE = (74, 45, 20)
FRONT = (214, 163, 94)
FRONT_LIGHT = (236, 196, 132)
SIDE = (170, 118, 58)
INSIDE = (104, 66, 30)
LABEL = (246, 238, 218)
ARROW = (52, 172, 78)
ARROW_LIGHT = (132, 220, 140)
ARROW_DARK = (22, 92, 38)

# ---- Shapes ----------------------------------------------------------------
# The carton is drawn on a 32 x 32 grid, y downwards. A shape is a polygon and
# a colour; later shapes cover earlier ones.


def stroke(p0, p1, width):
    """A straight line of the given width as a quad with square caps."""
    (x0, y0), (x1, y1) = p0, p1
    dx, dy = x1 - x0, y1 - y0
    length = (dx * dx + dy * dy) ** 0.5
    ux, uy = dx / length * width / 2, dy / length * width / 2
    nx, ny = -uy, ux
    return [(x0 - ux + nx, y0 - uy + ny), (x1 + ux + nx, y1 + uy + ny), (x1 + ux - nx, y1 + uy - ny),
            (x0 - ux - nx, y0 - uy - ny)]


def outline(points, colour, width):
    return [(stroke(points[i], points[(i + 1) % len(points)], width), colour) for i in range(len(points))]


def carton(line):
    """The carton with the arrow; line is the outline width in grid units."""
    opening = [(4, 15), (11, 10), (29, 10), (22, 15)]
    side = [(22, 15), (29, 10), (29, 24), (22, 30)]
    front = [(4, 15), (22, 15), (22, 30), (4, 30)]
    arrow = [(14, 1.5), (19, 1.5), (19, 8.5), (23.5, 8.5), (16.5, 17), (9.5, 8.5), (14, 8.5)]
    label = [(7, 20), (15, 20), (15, 26), (7, 26)]
    shapes = [(opening, INSIDE), (side, SIDE)]
    shapes.append((arrow, ARROW))
    shapes.append((stroke((15.2, 2.6), (15.2, 9.6), line), ARROW_LIGHT))
    shapes += outline(arrow, ARROW_DARK, line)
    shapes.append((front, FRONT))
    shapes.append(([(4.5, 15.5), (21.5, 15.5), (21.5, 17.5), (4.5, 17.5)], FRONT_LIGHT))
    shapes.append((label, LABEL))
    shapes.append((stroke((8.5, 22.5), (13.5, 22.5), line), OUTLINE))
    shapes.append((stroke((8.5, 24.5), (12, 24.5), line), OUTLINE))
    shapes += outline(front, OUTLINE, line)
    shapes += outline(side, OUTLINE, line)
    shapes += outline(opening, OUTLINE, line)
    return shapes


def place(shapes, scale, dx, dy):
    return [([(x * scale + dx, y * scale + dy) for x, y in poly], colour) for poly, colour in shapes]


def ellipse(cx, cy, rx, ry, steps=24):
    """Down the right half, then up the left half."""
    right = []
    for i in range(steps + 1):
        t = -1 + 2 * i / steps
        right.append((cx + rx * max(0.0, 1 - t * t) ** 0.5, cy + ry * t))
    return right + [(2 * cx - x, y) for x, y in reversed(right[1:-1])]


# ---- Rasteriser ------------------------------------------------------------


def inside(poly, x, y):
    """Even-odd rule."""
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def colour_at(shapes, x, y, background):
    found = background
    for poly, colour in shapes:
        xs = [p[0] for p in poly]
        ys = [p[1] for p in poly]
        if min(xs) <= x <= max(xs) and min(ys) <= y <= max(ys) and inside(poly, x, y):
            found = colour
    return found


def render_flat(shapes, width, height, background):
    """One sample at each pixel's centre: every pixel gets a shape's colour."""
    return [[colour_at(shapes, x + 0.5, y + 0.5, background) for x in range(width)] for y in range(height)]


# ---- DIB writers -------------------------------------------------------------


BI_RGB, BI_RLE4 = 0, 2


def info_header(width, height, bits, colours, image_size, compression=BI_RGB):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, image_size, 0, 0, colours, 0)


def palette_bytes(palette):
    padded = list(palette) + [(0, 0, 0)] * (16 - len(palette))
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in padded)


def pack_4bit(rows):
    """Bottom-up rows of palette indexes, each padded to 4 bytes."""
    out = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for i in range(0, len(row), 2):
            hi = row[i]
            lo = row[i + 1] if i + 1 < len(row) else 0
            line.append(hi << 4 | lo)
        line += b"\0" * (-len(line) % 4)
        out += line
    return bytes(out)


def rle4_row(row):
    """One row in BI_RLE4 runs, the shortest encoding (found by dynamic
    programming over the row). A run is either encoded, a count and a byte
    whose two nibbles alternate for that many pixels, 2 bytes; or absolute,
    0, a count of 3 to 255 and the nibbles themselves padded to a whole
    16-bit word. Every run starts at a byte's high nibble."""
    n = len(row)
    # alternating[i]: how many pixels from i repeat row[i], row[i + 1].
    alternating = [0] * n
    for i in range(n - 1, -1, -1):
        alternating[i] = 1 if i == n - 1 else min(255, 2 if i + 2 > n - 1 or row[i + 2] != row[i] else
                                                  alternating[i + 1] + 1)
    best = [0] * (n + 1)
    choice = [None] * (n + 1)
    for i in range(n - 1, -1, -1):
        best[i] = None
        for length in range(1, alternating[i] + 1):
            cost = 2 + best[i + length]
            if best[i] is None or cost < best[i]:
                best[i], choice[i] = cost, ("encoded", length)
        for length in range(3, min(255, n - i) + 1):
            cost = 2 + (length + 3) // 4 * 2 + best[i + length]
            if cost < best[i]:
                best[i], choice[i] = cost, ("absolute", length)
    out = bytearray()
    i = 0
    while i < n:
        kind, length = choice[i]
        pixels = row[i:i + length] + [0]
        if kind == "encoded":
            out += bytes([length, pixels[0] << 4 | (pixels[1] if length > 1 else 0)])
        else:
            data = bytes(pixels[k] << 4 | pixels[k + 1] for k in range(0, length - 1, 2))
            if length % 2:
                data += bytes([pixels[length - 1] << 4])
            out += bytes([0, length]) + data + b"\0" * (len(data) % 2)
        i += length
    return bytes(out)


def pack_rle4(rows):
    """Bottom-up rows of palette indexes in BI_RLE4: each row's runs and an
    end of line (0, 0); an end of bitmap (0, 1) after the last."""
    lines = [rle4_row(row) for row in reversed(rows)]
    return b"\0\0".join(lines) + b"\0\1"


def unpack_rle4(data, width, height):
    """The rows (top-down) that a BI_RLE4 stream draws; checks what
    pack_rle4 wrote."""
    rows = [[0] * width for _ in range(height)]
    x = y = i = 0
    while True:
        count, value = data[i], data[i + 1]
        i += 2
        if count:
            for k in range(count):
                rows[height - 1 - y][x] = value >> 4 if k % 2 == 0 else value & 15
                x += 1
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            return rows
        else:
            for k in range(value):
                byte = data[i + k // 2]
                rows[height - 1 - y][x] = byte >> 4 if k % 2 == 0 else byte & 15
                x += 1
            i += (value + 3) // 4 * 2


def pack_mask(rows):
    """AND mask, 1 bit a pixel, 1 = transparent, bottom-up, rows padded."""
    out = bytearray()
    for row in reversed(rows):
        line = bytearray((len(row) + 7) // 8)
        for x, transparent in enumerate(row):
            if transparent:
                line[x // 8] |= 0x80 >> (x % 8)
        line += b"\0" * (-len(line) % 4)
        out += line
    return bytes(out)


def icon_16_colours(size):
    shapes = place(carton(32 / size), size / 32, 0, 0)
    pixels = render_flat(shapes, size, size, None)
    palette = [(0, 0, 0), OUTLINE, FRONT, FRONT_LIGHT, SIDE, INSIDE, LABEL, ARROW, ARROW_LIGHT, ARROW_DARK]
    indexes = [[0 if p is None else palette.index(p) for p in row] for row in pixels]
    xor = pack_4bit(indexes)
    mask = pack_mask([[p is None for p in row] for row in pixels])
    # The height of an icon image counts the colour bits and the mask.
    return info_header(size, size * 2, 4, 16, len(xor) + len(mask)) + palette_bytes(palette) + xor + mask


ICON_SIZES = [16, 24, 32, 48]


def make_icon():
    images = [(size, icon_16_colours(size)) for size in ICON_SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


# ---- Side panel ------------------------------------------------------------

SIDE_WIDTH, SIDE_HEIGHT = 93, 302
BAYER = [[0, 8], [12, 4], [3, 11], [15, 7], [2, 10], [14, 6], [1, 9], [13, 5]]


def blend(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def make_side_bitmap():
    top, bottom = (14, 34, 82), (52, 128, 190)
    shades = [blend(top, bottom, i / 6) for i in range(7)]
    palette = shades + [OUTLINE, FRONT, FRONT_LIGHT, SIDE, INSIDE, LABEL, ARROW, ARROW_LIGHT, ARROW_DARK]
    assert len(palette) == 16

    # Sheets drifting down towards the carton, a shade lighter than the sky.
    shapes = []
    for x, y, tilt in [(16, 34, -2), (54, 86, 3), (24, 142, -3), (58, 176, 2)]:
        corner = 5
        sheet = [(x, y), (x + 16 - corner, y + tilt * 0.2), (x + 16, y + corner), (x + 16 + tilt * 0.3, y + 21),
                 (x + tilt * 0.3, y + 21 - tilt * 0.2)]
        shapes.append((sheet, "sheet"))
        shapes.append(([(x + 16 - corner, y + tilt * 0.2), (x + 16, y + corner), (x + 16 - corner, y + corner)],
                       "fold"))
        for k in range(3):
            shapes.append((stroke((x + 3, y + 8 + 4 * k), (x + 12 - 2 * (k == 2), y + 8 + 4 * k), 1.4), "fold"))

    scale = 2.6
    shapes.append((ellipse(47, 281, 40, 6), "shadow"))
    shapes += place(carton(1.0 / scale * 2), scale, 46.5 - 16.5 * scale, 280 - 30 * scale)

    pixels = render_flat(shapes, SIDE_WIDTH, SIDE_HEIGHT, None)
    indexes = []
    for y, row in enumerate(pixels):
        line = []
        for x, colour in enumerate(row):
            level = y / (SIDE_HEIGHT - 1) * 6
            base = min(6, int(level + BAYER[y % 8][x % 2] / 16))
            if colour is None:
                line.append(base)
            elif colour == "sheet":
                line.append(min(6, base + 2))
            elif colour == "fold":
                line.append(min(6, base + 1))
            elif colour == "shadow":
                line.append(max(0, base - 3))
            else:
                line.append(palette.index(colour))
        indexes.append(line)

    bits = pack_rle4(indexes)
    assert unpack_rle4(bits, SIDE_WIDTH, SIDE_HEIGHT) == indexes
    header = info_header(SIDE_WIDTH, SIDE_HEIGHT, 4, 16, len(bits), BI_RLE4) + palette_bytes(palette)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(bits), 0, 0, 14 + len(header))
    return file_header + header + bits


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                                "res")
    with open(os.path.join(folder, "app.ico"), "wb") as f:
        f.write(make_icon())
    with open(os.path.join(folder, "side.bmp"), "wb") as f:
        f.write(make_side_bitmap())


if __name__ == "__main__":
    main()
