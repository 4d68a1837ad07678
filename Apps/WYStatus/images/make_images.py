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
import os
import sys

# The drawing the programs' picture scripts share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "images"))
from pictures import CLEAR, png, write_back_buttons  # noqa: E402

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
write_back_buttons()
