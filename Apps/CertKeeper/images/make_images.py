#!/usr/bin/env python3
# Writes CertKeeper's bitmap strip (run from this folder; the result is committed):
#   cert_strip.png  32x16 opaque, two 16-pixel pictures on magenta (the mask colour):
#     0  a person (head and shoulders, blue): a user certificate, and an I-ID in the PAC tree
#     1  a certificate (white sheet, grey text lines, red seal): a root certificate, and an
#        A-ID in the PAC tree
import os
import sys

# The drawing the programs' picture scripts share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "images"))
from pictures import png as write_png  # noqa: E402

MAGENTA = (255, 0, 255)
BLUE = (32, 80, 176)
SKIN = (240, 200, 160)
WHITE = (255, 255, 255)
GREY = (128, 128, 128)
DARK = (48, 48, 48)
RED = (208, 32, 32)


def png(name, width, height, pixel):
    write_png(name, width, height, False, pixel)


def person(x, y):
    # Head: a disc around (7.5, 4.5); shoulders: a half disc below.
    if (x - 7.5) ** 2 + (y - 4.5) ** 2 <= 9.5:
        return SKIN if (x - 7.5) ** 2 + (y - 4.5) ** 2 <= 6 else DARK
    if y >= 9 and (x - 7.5) ** 2 + (y - 15.5) ** 2 <= 42:
        return BLUE
    return MAGENTA


def certificate(x, y):
    if 1 <= x <= 14 and 2 <= y <= 13:
        if x in (1, 14) or y in (2, 13):
            return DARK
        if (x - 10.5) ** 2 + (y - 9.5) ** 2 <= 5:
            return RED
        if y in (5, 7) and 3 <= x <= 12:
            return GREY
        if y == 9 and 3 <= x <= 7:
            return GREY
        return WHITE
    return MAGENTA


def strip(x, y):
    return person(x, y) if x < 16 else certificate(x - 16, y)


png("cert_strip.png", 32, 16, strip)
