#!/usr/bin/env python3
# Writes WYStatus's pictures, made for a 240 x 320 screen (run from this folder; the results
# are committed):
#   signal_0.png .. signal_5.png  icons 110..115, 16x16 with transparency: five bars rising
#                                 left to right, as many green as the quality (0: a red cross
#                                 over grey bars)
#   no_adapter.png                icon 128, 16x16: a grey card with a red bar across
#   banner.png                    bitmap 103, 16x16: the program's mark, a blue disc with
#                                 white waves
#   back_normal.png, back_pressed.png, back_focused.png
#                                 bitmaps 125..127, 32x16: a left arrow and "Back" on grey,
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
GREEN = (0, 170, 0, 255)
GREY = (170, 170, 170, 255)
DARK = (60, 60, 60, 255)
RED = (220, 0, 0, 255)


def signal(quality):
    def pixel(x, y):
        if quality == 0 and (abs(x - y) <= 0 or abs(x - (15 - y)) <= 0) and 2 <= x <= 13:
            return RED
        bar = (x - 1) // 3  # bars 0..4, each 2 pixels wide with a gap
        if x < 1 or bar > 4 or (x - 1) % 3 == 2:
            return CLEAR
        top = 13 - 3 * bar
        if y < top or y > 14:
            return CLEAR
        if y == 14 or x == 1 + 3 * bar and y == top:
            return DARK
        return GREEN if bar < quality else GREY
    return pixel


for q in range(6):
    png("signal_%d.png" % q, 16, 16, True, signal(q))


def no_adapter(x, y):
    if 7 <= y <= 8 and 1 <= x <= 14:
        return RED
    if 3 <= y <= 12 and 2 <= x <= 13:
        return DARK if y in (3, 12) or x in (2, 13) else GREY
    return CLEAR


png("no_adapter.png", 16, 16, True, no_adapter)


def banner(x, y):
    dx, dy = x - 7.5, y - 7.5
    r = (dx * dx + dy * dy) ** 0.5
    if r > 7.5:
        return (255, 255, 255)
    if dy < 1 and abs(r - 3) < 0.7 or dy < 1 and abs(r - 5.5) < 0.7:
        return (255, 255, 255)
    return (0, 80, 170)


png("banner.png", 16, 16, False, banner)

# A 5x7 "Back" in a tiny font, and an arrow.
GLYPHS = {
    "B": ["1110", "1001", "1110", "1001", "1001", "1110"],
    "a": ["0000", "0110", "0001", "0111", "1001", "0111"],
    "c": ["0000", "0111", "1000", "1000", "1000", "0111"],
    "k": ["1000", "1001", "1010", "1100", "1010", "1001"],
}


def back(ground, ink):
    def pixel(x, y):
        # The arrow: a triangle pointing left at x 2..6.
        if 2 <= x <= 6 and abs(y - 8) <= (x - 2) and x - 2 <= 4:
            return ink
        # The word from x 9, y 5.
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
