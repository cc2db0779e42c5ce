#!/usr/bin/env python3
"""Draws the images of the classic web interface's file store (the skin, the
product logo and the site icon) into web/assets/classic/.

    scripts/make_classic_skin.py [folder]

The images are committed; this script is how they were made and how a new
skin starts. It needs nothing but the standard library: PNG (RFC 2083) and
ICO files are written by hand, deterministically (same bytes on every run).

Sizes follow the pages that use them: switch and button pieces are 54 rows
high and drawn at 40; a switch is 5 + 103 + 42 columns wide (left, middle,
right piece), a push button 5 + 103 + 4.
"""
import os
import struct
import sys
import zlib

FOLDER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "web", "assets", "classic")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, pixels, mode):
    """pixels(x, y) gives (r, g, b) for mode "rgb", (r, g, b, a) for "rgba";
    "palette" takes (r, g, b) and builds the palette from the colours used."""
    rows = [[pixels(x, y) for x in range(width)] for y in range(height)]
    if mode == "palette":
        colours = sorted({c for row in rows for c in row})
        if len(colours) > 256:
            raise SystemExit("too many colours for a palette image")
        index = {c: i for i, c in enumerate(colours)}
        raw = b"".join(b"\x00" + bytes(index[c] for c in row) for row in rows)
        head = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
        plte = b"".join(bytes(c) for c in colours)
        body = chunk(b"IHDR", head) + chunk(b"PLTE", plte)
    else:
        colour_type = 2 if mode == "rgb" else 6
        raw = b"".join(b"\x00" + b"".join(bytes(c) for c in row) for row in rows)
        body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def vertical(top, bottom, height):
    return lambda x, y: mix(top, bottom, y / max(1, height - 1))


def save(name, data):
    with open(os.path.join(FOLDER, name), "wb") as f:
        f.write(data)


# ---- switches and buttons: one 150 x 54 face cut into pieces ----------------

FACE_W, FACE_H = 150, 54
EDGE = (12, 20, 30)


def face(fill_top, fill_bottom, border, tick=None):
    """A rounded face with a 2-pixel border; `tick` draws a check mark
    in the right part."""
    def pixel(x, y):
        r = 7
        cx = min(max(x, r), FACE_W - 1 - r)
        cy = min(max(y, r + 3), FACE_H - 4 - r)
        d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
        if y < 3 or y > FACE_H - 4 or d > r:
            return EDGE
        if d > r - 2 or x in (0, 1, FACE_W - 2, FACE_W - 1):
            return border
        c = mix(fill_top, fill_bottom, (y - 3) / (FACE_H - 7))
        if tick is not None and in_tick(x, y):
            return tick
        return c
    return pixel


def in_tick(x, y):
    # A check mark in the right piece (columns 108..149), 4 pixels thick.
    x0, y0 = 118, 28
    if x0 <= x <= x0 + 7 and abs((y - y0) - (x - x0)) <= 2:
        return True
    x1 = x0 + 7
    return x1 <= x <= x1 + 14 and abs((y - (y0 + 7)) + (x - x1) * 1.2) <= 2.2


def pieces(prefix, pixel, widths):
    left, middle, right = widths
    save(prefix + "_L.png", png(left, FACE_H, lambda x, y: pixel(x, y), "rgb"))
    save(prefix + "_M.png", png(middle, FACE_H, lambda x, y: pixel(x + left, y), "rgb"))
    # The right piece is the face's right end.
    save(prefix + "_R.png", png(right, FACE_H, lambda x, y: pixel(FACE_W - right + x, y), "rgb"))


def main():
    os.makedirs(FOLDER, exist_ok=True)
    off = face((58, 66, 78), (34, 40, 50), (90, 100, 114))
    off_disabled = face((44, 48, 54), (32, 34, 38), (62, 66, 72))
    on = face((70, 140, 220), (30, 84, 160), (150, 200, 250), tick=(255, 255, 255))
    on_disabled = face((70, 90, 116), (48, 60, 80), (96, 110, 130), tick=(170, 178, 190))
    for name, pixel in (("off", off), ("off-disabled", off_disabled), ("on", on), ("on-disabled", on_disabled)):
        save("web__widget_%s.png" % name, png(FACE_W, FACE_H, pixel, "palette"))
        pieces("web__widget_" + name, pixel, (5, 103, 42))
    button = face((120, 132, 150), (74, 84, 100), (170, 180, 196))
    button_disabled = face((64, 68, 74), (46, 48, 52), (80, 84, 90))
    pieces("web__button", button, (5, 103, 4))
    pieces("web__button-disabled", button_disabled, (5, 103, 4))

    # ---- boxes, sections and the menu ----------------------------------------
    def panel(size, fill, border):
        return lambda x, y: border if x in (0, size - 1) or y in (0, size - 1) else fill
    save("web__widget_panel2.png", png(48, 48, panel(48, (28, 42, 58), (52, 70, 92)), "rgb"))
    save("web__widget_empty.png", png(48, 48, panel(48, (24, 32, 42), (40, 50, 62)), "rgb"))
    save("web__widget_closed.png", png(16, 16, lambda x, y: (230, 230, 230, 255) if 4 <= x <= 11 and abs(y - 8) <= (11 - x) * 0.6 else (0, 0, 0, 0), "rgba"))
    save("web__widget_opened.png", png(16, 16, lambda x, y: (230, 230, 230, 255) if 4 <= y <= 11 and abs(x - 8) <= (11 - y) * 0.6 else (0, 0, 0, 0), "rgba"))
    save("web__bg_container.png", png(50, 50, vertical((30, 46, 64), (22, 34, 48), 50), "rgb"))
    save("web__bg_containerHeader.png", png(18, 19, vertical((214, 220, 228), (150, 160, 174), 19), "rgb"))
    save("web__bg_small.png", png(2, 2, lambda x, y: (26, 40, 56), "rgb"))
    save("web__subselection_headerselected.png", png(21, 21, vertical((236, 240, 246), (176, 188, 204), 21), "rgb"))
    save("web__subselection_headernotselected.png", png(21, 21, vertical((36, 54, 76), (20, 32, 48), 21), "rgb"))

    # ---- sliders -------------------------------------------------------------
    save("web__sliderback.png", png(21, 21, vertical((40, 46, 54), (62, 70, 80), 21), "rgb"))
    save("web__sliderback-disabled.png", png(60, 60, vertical((34, 36, 40), (46, 48, 52), 60), "rgb"))
    save("web__sliderbar.png", png(60, 60, vertical((255, 196, 64), (210, 120, 0), 60), "rgb"))
    save("web__sliderbar-disabled.png", png(60, 60, vertical((120, 120, 120), (84, 84, 84), 60), "rgb"))

    # ---- the product logo: the name in block letters, white on clear ------
    save("tarnwell.png", logo())
    save("favicon.ico", icon())


GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
}


def logo():
    width, height = 1641, 339
    text = "TRAVOX"
    cell = 36                      # pixels per glyph dot
    glyph_w, gap = 5 * cell, 2 * cell
    total = len(text) * glyph_w + (len(text) - 1) * gap
    left = (width - total) // 2
    top = (height - 7 * cell) // 2

    def pixel(x, y):
        gx, gy = x - left, y - top
        if gx < 0 or gy < 0 or gy >= 7 * cell or gx >= total:
            return (0, 0, 0, 0)
        k, within = divmod(gx, glyph_w + gap)
        if within >= glyph_w:
            return (0, 0, 0, 0)
        row = GLYPHS[text[k]][gy // cell]
        return (255, 255, 255, 255) if row[within // cell] == "#" else (0, 0, 0, 0)
    return png(width, height, pixel, "rgba")


def icon():
    """A 16 x 16 icon: a white "T" on the interface's blue, 32-bit BMP
    inside an ICO container with its AND mask."""
    size = 16
    rows = []
    for y in range(size - 1, -1, -1):           # BMP rows bottom-up
        row = b""
        for x in range(size):
            t = (3 <= y <= 5 and 3 <= x <= 12) or (6 <= y <= 12 and 7 <= x <= 8)
            border = x in (0, 15) or y in (0, 15)
            b, g, r = (255, 255, 255) if t else (90, 60, 30) if border else (160, 96, 40)
            row += bytes((b, g, r, 255))
        rows.append(row)
    pixels = b"".join(rows)
    mask = b"\x00\x00\x00\x00" * size           # 1 bit per pixel, rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22)
    return directory + image


if __name__ == "__main__":
    main()
