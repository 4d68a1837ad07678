#!/usr/bin/env python3
# Draws the editor's list icons (16 x 16, transparent ground) into this folder; run it here
# after a change and commit the PNG files it writes.
#
# Profiles (Manage Profiles): a profile card; green dot: enabled, grey card: disabled, the
# current profile with a blue frame and a mode glyph (a mast for infrastructure, two linked
# stations for ad hoc), a padlock when it encrypts, a red cross when it is not usable here, a
# yellow bar when the user cancelled it. Networks (Find WLANs): five signal bars filled up to
# the signal level (green for infrastructure, orange for ad hoc, grey when empty), a
# padlock when the network encrypts.
import struct
import zlib

W = H = 16
CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = (150, 150, 150, 255)
LIGHT = (215, 215, 215, 255)
GREEN = (0, 160, 60, 255)
BLUE = (0, 82, 156, 255)
RED = (210, 0, 0, 255)
YELLOW = (240, 190, 0, 255)
ORANGE = (240, 120, 0, 255)
GOLD = (200, 150, 0, 255)


def png(name, pixels):
    raw = b"".join(b"\0" + b"".join(bytes(pixels[y][x]) for x in range(W)) for y in range(H))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(name + ".png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def canvas():
    return [[CLEAR] * W for _ in range(H)]


def rect(p, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            p[y][x] = c


def frame(p, x0, y0, x1, y1, c):
    for x in range(x0, x1 + 1):
        p[y0][x] = p[y1][x] = c
    for y in range(y0, y1 + 1):
        p[y][x0] = p[y][x1] = c


def padlock(p):
    frame(p, 10, 8, 13, 11, GOLD)  # the shackle
    rect(p, 11, 9, 12, 11, CLEAR)
    rect(p, 9, 11, 14, 15, GOLD)
    p[13][11] = p[13][12] = BLACK


def card(p, fill, outline):
    rect(p, 1, 2, 11, 14, fill)
    frame(p, 1, 2, 11, 14, outline)
    for y in (5, 8, 11):
        rect(p, 3, y, 9, y, outline)


def mast(p, c):
    rect(p, 4, 5, 4, 12, c)
    for d in (1, 2):
        p[5 + d][4 - d] = p[5 + d][4 + d] = c
    rect(p, 2, 12, 6, 12, c)


def linked(p, c):
    rect(p, 2, 5, 4, 7, c)
    rect(p, 6, 10, 8, 12, c)
    p[8][5] = p[9][5] = c


def profile(name, kind):
    p = canvas()
    if kind == "disabled":
        card(p, LIGHT, GREY)
    elif kind.startswith("current"):
        card(p, WHITE, BLUE)
        rect(p, 3, 4, 9, 12, WHITE)
        frame(p, 0, 1, 12, 15, BLUE)
        (mast if "infra" in kind else linked)(p, BLUE)
        if kind.endswith("secured"):
            padlock(p)
    else:
        card(p, WHITE, BLACK)
        if kind == "enabled":
            rect(p, 10, 10, 14, 14, GREEN)
        elif kind == "not_usable":
            for i in range(5):
                p[9 + i][9 + i] = p[9 + i][13 - i] = RED
                p[9 + i][10 + i if i < 4 else 13] = RED
        elif kind == "cancelled":
            rect(p, 9, 11, 15, 13, YELLOW)
    png(name, p)


def network(name, level, adhoc, secured):
    p = canvas()
    colour = ORANGE if adhoc else GREEN
    for bar in range(5):
        x = 1 + 3 * bar
        top = 12 - 2 * bar
        rect(p, x, top, x + 1, 14, colour if bar < level else LIGHT)
        frame(p, x, top, x + 1, 14, BLACK if bar < level else GREY)
    if adhoc:
        rect(p, 0, 0, 4, 1, ORANGE)  # a mark for networks without an access point
    if secured:
        padlock(p)
    png(name, p)


profile("profile_enabled", "enabled")
profile("profile_disabled", "disabled")
profile("current_adhoc_open", "current_adhoc_open")
profile("current_adhoc_secured", "current_adhoc_secured")
profile("current_infra_open", "current_infra_open")
profile("current_infra_secured", "current_infra_secured")
profile("profile_not_usable", "not_usable")
profile("profile_cancelled", "cancelled")
for adhoc in (False, True):
    for level in range(6):
        for secured in (False, True):
            network("%s_level%d_%s" % ("adhoc" if adhoc else "infra", level, "secured" if secured else "open"), level,
                    adhoc, secured)
