#!/usr/bin/env python3
# Writes WYDiag's pictures, made for a 240 x 320 screen (run from this folder; the results
# are committed):
#   ap_both.png, ap_current.png, ap_mandatory.png, ap_other.png
#                                 icons 110..113, 16x16 with transparency: an access point
#                                 (a mast with waves); green waves for the one in use, a red
#                                 pin for the mandatory one, both for one that is both, grey
#                                 waves for any other
#   banner.png                    bitmap 103, 16x16: the program's mark, a green disc with a
#                                 white pulse line
#   back_normal.png, back_pressed.png, back_focused.png
#                                 bitmaps 116..118, 32x16: a left arrow and "Back" on grey,
#                                 dark grey and blue grounds
import struct
import zlib


def png(name, width, height, rgba, pixel):
    raw = b""
    for y in range(height):
        raw += b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if rgba else 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)
GREEN = (0, 160, 0, 255)
GREY = (150, 150, 150, 255)
DARK = (50, 50, 50, 255)
RED = (210, 0, 0, 255)


def access_point(waves, pin):
    def pixel(x, y):
        # The pin of the mandatory one: a red head at the top right with its needle.
        if pin:
            dx, dy = x - 12.5, y - 3.5
            if dx * dx + dy * dy <= 6.5:
                return RED
            if x == 12 and 6 <= y <= 8:
                return DARK
        # The mast and its foot.
        if 7 <= x <= 8 and 8 <= y <= 14:
            return DARK
        if 5 <= x <= 10 and y == 15:
            return DARK
        # Two arcs of waves each side of the mast's top at (7.5, 8).
        dx, dy = x - 7.5, y - 8.0
        r = (dx * dx + dy * dy) ** 0.5
        if dy <= 1 and abs(dx) >= 1.5 and (abs(r - 3) < 0.6 or abs(r - 5.5) < 0.6):
            return waves
        return CLEAR
    return pixel


png("ap_both.png", 16, 16, True, access_point(GREEN, True))
png("ap_current.png", 16, 16, True, access_point(GREEN, False))
png("ap_mandatory.png", 16, 16, True, access_point(GREY, True))
png("ap_other.png", 16, 16, True, access_point(GREY, False))


def banner(x, y):
    dx, dy = x - 7.5, y - 7.5
    if dx * dx + dy * dy > 56:
        return (255, 255, 255)
    # A pulse line across the disc: flat, a spike up at x 6, one down at x 9, flat again.
    flat = y == 8 and (2 <= x <= 5 or 10 <= x <= 13)
    up = x in (6, 7) and 3 <= y <= 8
    down = x in (8, 9) and 8 <= y <= 12
    if flat or up or down:
        return (255, 255, 255)
    return (0, 130, 60)


png("banner.png", 16, 16, False, banner)

# "Back" in a tiny font, and an arrow.
GLYPHS = {
    "B": ["1110", "1001", "1110", "1001", "1001", "1110"],
    "a": ["0000", "0110", "0001", "0111", "1001", "0111"],
    "c": ["0000", "0111", "1000", "1000", "1000", "0111"],
    "k": ["1000", "1001", "1010", "1100", "1010", "1001"],
}


def back(ground, ink):
    def pixel(x, y):
        if 2 <= x <= 6 and abs(y - 8) <= (x - 2) and x - 2 <= 4:
            return ink
        gx, gy = x - 9, y - 5
        if 0 <= gy < 6 and gx >= 0:
            index, col = divmod(gx, 5)
            if index < 4 and col < 4 and GLYPHS["Back"[index]][gy][col] == "1":
                return ink
        if x in (0, 31) or y in (0, 15):
            return (80, 80, 80)
        return ground
    return pixel


png("back_normal.png", 32, 16, False, back((212, 208, 200), (0, 0, 0)))
png("back_pressed.png", 32, 16, False, back((128, 128, 128), (255, 255, 255)))
png("back_focused.png", 32, 16, False, back((0, 84, 166), (255, 255, 255)))
