#!/usr/bin/env python3
# Draws the login dialog's profile icons (16 x 16, transparent ground) into this folder; run
# it here after a change and commit the PNG files it writes.
#
#   profile_current.png    (icon 106) the profile the service asks for: a green disc with a tick
#   profile_enabled.png    (icon 107) another enabled 802.1X profile: a blue mast with waves
#   profile_cancelled.png  (icon 105) a profile the user cancelled: a grey mast, a red cross
import math
import struct
import zlib

SIZE = 16
CLEAR = (0, 0, 0, 0)


def write_png(path, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw.extend(pixel)

    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                  chunk(b"IEND", b""))


def blank():
    return [[CLEAR for _ in range(SIZE)] for _ in range(SIZE)]


def put(img, x, y, colour):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        img[y][x] = colour


def line(img, x0, y0, x1, y1, colour, width=1):
    steps = max(abs(x1 - x0), abs(y1 - y0), 1) * 4
    for i in range(steps + 1):
        x = x0 + (x1 - x0) * i / steps
        y = y0 + (y1 - y0) * i / steps
        for dx in range(width):
            for dy in range(width):
                put(img, int(round(x)) + dx, int(round(y)) + dy, colour)


def disc(img, cx, cy, r, colour):
    for y in range(SIZE):
        for x in range(SIZE):
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                img[y][x] = colour


def arc(img, cx, cy, r, colour):
    for a in range(-60, 61, 4):
        t = math.radians(a - 90)
        put(img, int(round(cx + r * math.cos(t))), int(round(cy + r * math.sin(t))), colour)


def mast(img, colour):
    line(img, 8, 6, 8, 15, colour, 1)
    line(img, 7, 15, 9, 15, colour, 1)
    disc(img, 8.5, 5.5, 1.6, colour)
    arc(img, 8.5, 5.5, 4, colour)
    arc(img, 8.5, 5.5, 6.5, colour)


def current():
    img = blank()
    disc(img, 8, 8, 7.5, (0, 150, 60, 255))
    line(img, 4, 8, 7, 11, (255, 255, 255, 255), 2)
    line(img, 7, 11, 12, 4, (255, 255, 255, 255), 2)
    return img


def enabled():
    img = blank()
    mast(img, (0, 82, 160, 255))
    return img


def cancelled():
    img = blank()
    mast(img, (140, 140, 140, 255))
    line(img, 2, 2, 13, 13, (210, 0, 0, 255), 2)
    line(img, 13, 2, 2, 13, (210, 0, 0, 255), 2)
    return img


write_png("profile_current.png", current())
write_png("profile_enabled.png", enabled())
write_png("profile_cancelled.png", cancelled())
