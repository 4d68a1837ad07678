#!/usr/bin/env python3
# Writes WYLaunch's pictures (run from this folder; the results are committed):
#   launcher.png        icon 102, 16x16: a blue disc with white waves (the program's mark)
#   signal_0..5.png     icons 104..109, 16x16: five rising bars, as many green as the quality
#                       (0: grey bars under a red cross)
#   unreadable.png      icon 112, 16x16: grey bars under a yellow question mark
#   background.png      bitmap 114, 8x8: the launcher window's light blue weave
#   exit.png            icon 115, 16x16: a red disc with a white cross
#   radio_off.png       icon 117, 16x16: a grey antenna with a red slash
#   radio_on.png        icon 118, 16x16: a green antenna with its waves
import os
import sys

# The drawing the programs' picture scripts share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "images"))
from pictures import CLEAR, png as write_png  # noqa: E402


def png(name, width, height, pixel):
    write_png(name, width, height, True, pixel)


GREEN = (0, 170, 0, 255)
GREY = (170, 170, 170, 255)
DARK = (60, 60, 60, 255)
RED = (220, 0, 0, 255)
WHITE = (255, 255, 255, 255)
BLUE = (30, 90, 200, 255)
YELLOW = (230, 180, 0, 255)


def bars(quality, overlay=None):
    def pixel(x, y):
        if overlay:
            o = overlay(x, y)
            if o:
                return o
        bar = (x - 1) // 3
        if x < 1 or bar > 4 or (x - 1) % 3 == 2:
            return CLEAR
        top = 13 - 3 * bar
        if y < top or y > 14:
            return CLEAR
        if y == 14:
            return DARK
        return GREEN if bar < quality else GREY
    return pixel


def cross(x, y):
    if 2 <= x <= 13 and (x == y or x == 15 - y or x == y + 1 or x + 1 == 15 - y):
        return RED
    return None


QUESTION = ["..####..", ".##..##.", ".....##.", "....##..", "...##...", "...##...", "........", "...##..."]


def question(x, y):
    gx, gy = x - 4, y - 1
    if 0 <= gx < 8 and 0 <= gy < 8 and QUESTION[gy][gx] == "#":
        return YELLOW
    return None


def disc(colour, inner):
    def pixel(x, y):
        d = (x - 7.5) ** 2 + (y - 7.5) ** 2
        if d > 7.6 ** 2:
            return CLEAR
        return inner(x, y) or colour
    return pixel


def waves(x, y):
    for r in (2.5, 4.5):
        d = ((x - 4) ** 2 + (y - 11) ** 2) ** 0.5
        if abs(d - r) < 0.6 and x >= 4 and y <= 11:
            return WHITE
    if (x - 4) ** 2 + (y - 11) ** 2 <= 1.2:
        return WHITE
    return None


def white_cross(x, y):
    if 4 <= x <= 11 and (x == y or x == 15 - y or x == y + 1 or x + 1 == 15 - y):
        return WHITE
    return None


def antenna(colour, slash):
    def pixel(x, y):
        if slash and 1 <= x <= 14 and (x == 15 - y or x + 1 == 15 - y):
            return RED
        if 7 <= x <= 8 and 5 <= y <= 14:
            return colour
        if y == 14 and 4 <= x <= 11:
            return colour
        if not slash:
            for r in (3, 5.5):
                d = ((x - 7.5) ** 2 + (y - 4) ** 2) ** 0.5
                if abs(d - r) < 0.6 and y <= 5 and abs(x - 7.5) > 1:
                    return colour
        if (x - 7.5) ** 2 + (y - 4) ** 2 <= 2.3:
            return colour
        return CLEAR
    return pixel


png("launcher.png", 16, 16, disc(BLUE, waves))
for q in range(6):
    png("signal_%d.png" % q, 16, 16, bars(q, cross if q == 0 else None))
png("unreadable.png", 16, 16, bars(0, question))
png("background.png", 8, 8, lambda x, y: (225, 235, 250, 255) if (x + y) % 4 else (200, 215, 240, 255))
png("exit.png", 16, 16, disc(RED, white_cross))
png("radio_off.png", 16, 16, antenna(GREY, True))
png("radio_on.png", 16, 16, antenna(GREEN, False))
