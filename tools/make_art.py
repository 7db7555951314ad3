#!/usr/bin/env python3
"""Draws the module's pictures and writes them next to the resource script.

    python3 tools/make_art.py [output folder]      (default: res/)

res/app.ico   icon group 100: an open carton with a green arrow going into it,
              16x16 and 32x32, each in 16 colours and in 32-bit colour with
              alpha.
res/side.bmp  bitmap 101: the side panel of the start and licence dialogs,
              93 x 302 pixels, 4 bits per pixel: a dithered blue gradient,
              a few sheets drifting down and the same carton at the bottom.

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


def render_smooth(shapes, size, grid=4):
    """grid x grid samples a pixel; returns rows of (r, g, b, a)."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = n = 0
            for sy in range(grid):
                for sx in range(grid):
                    c = colour_at(shapes, x + (sx + 0.5) / grid, y + (sy + 0.5) / grid, None)
                    if c is not None:
                        r, g, b, n = r + c[0], g + c[1], b + c[2], n + 1
            if n:
                row.append((round(r / n), round(g / n), round(b / n), round(255 * n / (grid * grid))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


# ---- DIB writers -------------------------------------------------------------


def info_header(width, height, bits, colours, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 0, 0, colours, 0)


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


def icon_true_colour(size):
    shapes = place(carton(32 / size), size / 32, 0, 0)
    pixels = render_smooth(shapes, size)
    xor = b"".join(struct.pack("<BBBB", b, g, r, a) for row in reversed(pixels) for r, g, b, a in row)
    mask = pack_mask([[a == 0 for _, _, _, a in row] for row in pixels])
    return info_header(size, size * 2, 32, 0, len(xor) + len(mask)) + xor + mask


def make_icon():
    images = [(16, 16, icon_16_colours(16)), (32, 16, icon_16_colours(32)), (16, 0, icon_true_colour(16)),
              (32, 0, icon_true_colour(32))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, colours, data in images:
        bits = 4 if colours else 32
        out += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


# ---- Side panel ------------------------------------------------------------

SIDE_WIDTH, SIDE_HEIGHT = 93, 302
BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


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
            base = min(6, int(level + BAYER[y % 4][x % 4] / 16))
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

    bits = pack_4bit(indexes)
    header = info_header(SIDE_WIDTH, SIDE_HEIGHT, 4, 16, len(bits)) + palette_bytes(palette)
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
