#!/usr/bin/env python3
"""Draws the window's two bitmaps as 256-colour BMP files in resources/bitmaps/.

bottom.bmp (636 x 43): a bar shaded from top to bottom, for the bottom panel.
line.bmp (636 x 2): the thin line under the top panel.
"""
import pathlib
import struct

RESOURCES = pathlib.Path(__file__).resolve().parent.parent / "resources" / "bitmaps"


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def write_bmp(path, width, rows):
    """Writes rows (top first) of RGB tuples as an 8-bit palette BMP."""
    palette = sorted({pixel for row in rows for pixel in row})
    assert len(palette) <= 256, len(palette)
    index = {colour: i for i, colour in enumerate(palette)}
    stride = (width + 3) & ~3
    pixels = b"".join(
        bytes(index[p] for p in row) + bytes(stride - width) for row in reversed(rows)
    )
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    offset = 14 + 40 + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, len(rows), 1, 8, 0, len(pixels), 3780, 3780,
                       len(palette), 0)
    path.write_bytes(header + info + colours + pixels)


def bottom_bar():
    width, height = 636, 43
    top_line = (82, 86, 110)
    light = (244, 244, 247)
    middle = (204, 205, 219)
    bottom = (97, 99, 124)
    mid_row = height // 2
    rows = [[top_line] * width]
    for y in range(1, height):
        if y <= mid_row:
            colour = mix(light, middle, (y - 1) / (mid_row - 1))
        else:
            colour = mix(middle, bottom, (y - mid_row) / (height - 1 - mid_row))
        rows.append([colour] * width)
    return width, rows


def top_line():
    width = 636
    left = (49, 98, 172)
    bright = (196, 208, 229)
    window = (61, 102, 171)
    steps = 100  # keeps the colour count within the palette
    row = []
    for x in range(width):
        if x < 240:
            t = round(x / 240 * steps) / steps
            row.append(mix(left, bright, t))
        elif x <= 320:
            row.append(bright)
        else:
            t = round((x - 320) / (width - 1 - 320) * steps) / steps
            row.append(mix(bright, window, t))
    return width, [row, row]


if __name__ == "__main__":
    write_bmp(RESOURCES / "bottom.bmp", *bottom_bar())
    write_bmp(RESOURCES / "line.bmp", *top_line())
