#!/usr/bin/env python3
# Writes the frame tests' pictures (run from this folder; the results are committed):
#   back_normal.png, back_pressed.png, back_focused.png  24x16 opaque: blue, red and green
#   banner.png                                            16x16 opaque: grey
import struct
import zlib


def png(name, width, height, colour):
    raw = b"".join(b"\0" + bytes(colour) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


png("back_normal.png", 24, 16, (0, 0, 255))
png("back_pressed.png", 24, 16, (255, 0, 0))
png("back_focused.png", 24, 16, (0, 160, 0))
png("banner.png", 16, 16, (128, 128, 128))
