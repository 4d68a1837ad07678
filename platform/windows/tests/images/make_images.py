#!/usr/bin/env python3
# Writes the sample's test images (run from this folder; the results are committed):
#   sample_icon.png   16x16 with transparency: a red square (2..13) with a green centre
#                     (6..9) on a transparent ground
#   sample_bitmap.png 24x12 opaque: blue left half, yellow right half, a black top-left pixel
#   sample_strip.png  32x16 opaque, two 16-pixel pictures on magenta (the mask colour): a blue
#                     square (3..12) with a white centre (6..9), a green square with a black
#                     centre
#   ap_strip.png      64x16 opaque, four 16-pixel pictures on black: squares (2..13) of grey,
#                     green, orange and purple
#   ap_mask.png       64x16 opaque: black where ap_strip's squares are, white elsewhere
import struct
import zlib


def png(name, width, height, rgba, pixel):
    raw = b""
    for y in range(height):
        raw += b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))
    colour_type = 6 if rgba else 2

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def icon(x, y):
    if 6 <= x <= 9 and 6 <= y <= 9:
        return (0, 255, 0, 255)
    if 2 <= x <= 13 and 2 <= y <= 13:
        return (255, 0, 0, 255)
    return (0, 0, 0, 0)


def bitmap(x, y):
    if x == 0 and y == 0:
        return (0, 0, 0)
    return (0, 0, 255) if x < 12 else (255, 255, 0)


png("sample_icon.png", 16, 16, True, icon)
png("sample_bitmap.png", 24, 12, False, bitmap)


def strip(x, y):
    inner = 6 <= x % 16 <= 9 and 6 <= y <= 9
    if 3 <= x % 16 <= 12 and 3 <= y <= 12:
        if x < 16:
            return (255, 255, 255) if inner else (0, 0, 255)
        return (0, 0, 0) if inner else (0, 160, 0)
    return (255, 0, 255)


AP_COLOURS = [(128, 128, 128), (0, 160, 0), (255, 128, 0), (128, 0, 128)]


def in_square(x, y):
    return 2 <= x % 16 <= 13 and 2 <= y <= 13


def ap_strip(x, y):
    return AP_COLOURS[x // 16] if in_square(x, y) else (0, 0, 0)


def ap_mask(x, y):
    return (0, 0, 0) if in_square(x, y) else (255, 255, 255)


png("sample_strip.png", 32, 16, False, strip)
png("ap_strip.png", 64, 16, False, ap_strip)
png("ap_mask.png", 64, 16, False, ap_mask)
