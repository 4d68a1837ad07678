# Drawing shared by the programs' picture scripts (make_images.py): a PNG writer that takes a
# function of each pixel, and the page frame's Back button in its three states (WYDiag,
# WYStatus).
import struct
import zlib

CLEAR = (0, 0, 0, 0)


def png(name, width, height, rgba, pixel):
    """Writes name: 8-bit RGBA (rgba) or RGB pixels, pixel(x, y) giving each."""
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


# "Back" in a tiny font (4 x 6 glyphs).
GLYPHS = {
    "B": ["1110", "1001", "1110", "1001", "1001", "1110"],
    "a": ["0000", "0110", "0001", "0111", "1001", "0111"],
    "c": ["0000", "0111", "1000", "1000", "1000", "0111"],
    "k": ["1000", "1001", "1010", "1100", "1010", "1001"],
}


def back(ground, ink):
    """The 32x16 Back button: a left arrow and "Back" in ink on the ground, a grey frame."""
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


def write_back_buttons():
    """back_normal.png, back_pressed.png, back_focused.png: grey, dark grey and blue grounds."""
    png("back_normal.png", 32, 16, False, back((212, 208, 200), (0, 0, 0)))
    png("back_pressed.png", 32, 16, False, back((128, 128, 128), (255, 255, 255)))
    png("back_focused.png", 32, 16, False, back((0, 84, 166), (255, 255, 255)))
