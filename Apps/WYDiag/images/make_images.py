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
import os
import sys

# The drawing the programs' picture scripts share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "images"))
from pictures import CLEAR, png, write_back_buttons  # noqa: E402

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
write_back_buttons()
