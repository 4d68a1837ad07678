#!/usr/bin/env python3
"""Test vectors of the fast-roaming keys, computed with Python's own hashlib and hmac and a
few lines of RC4, apart from the code under test. Prints the values that cckm_test.cpp
holds; run it again after a change of the inputs and paste its output there."""

import hashlib
import hmac


def prf(key, label, data, length):
    """IEEE 802.11i PRF: HMAC-SHA1(key, label | 0 | data | counter)."""
    out = b""
    counter = 0
    while len(out) < length:
        out += hmac.new(key, label + b"\x00" + data + bytes([counter]), hashlib.sha1).digest()
        counter += 1
    return out[:length]


def prf0(key, data, length):
    """The same without label and zero byte: HMAC-SHA1(key, data | counter)."""
    out = b""
    counter = 0
    while len(out) < length:
        out += hmac.new(key, data + bytes([counter]), hashlib.sha1).digest()
        counter += 1
    return out[:length]


def rc4(key, data, drop):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for n in range(drop + len(data)):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        k = s[(s[i] + s[j]) & 0xFF]
        if n >= drop:
            out.append(data[n - drop] ^ k)
    return bytes(out)


def le32(v):
    return v.to_bytes(4, "little")


h = bytes.fromhex
PMK = h("0f1e2d3c4b5a69788796a5b4c3d2e1f0" "00112233445566778899aabbccddeeff")
AA1 = h("02004b560101")
AA2 = h("02004b560102")
SPA = h("001c7a4b1001")
ANONCE = bytes(range(0x20, 0x40))
SNONCE = bytes(range(0x80, 0xA0))

# The stations' elements (CCKM key management) and the access points' own (beacons: 802.1X
# and CCKM key management).
WPA_STA = h("dd16" "0050f201" "0100" "0050f202" "0100" "0050f202" "0100" "00409600")
RSN_STA = h("3014" "0100" "000fac04" "0100" "000fac04" "0100" "00409600" "0000")
WPA_AP = h("dd1a" "0050f201" "0100" "0050f202" "0100" "0050f202" "0200" "0050f201" "00409600")
RSN_AP = h("3018" "0100" "000fac04" "0100" "000fac04" "0200" "000fac01" "00409600" "0000")
assert len(WPA_STA) == 24 and len(RSN_STA) == 22 and len(WPA_AP) == 28 and len(RSN_AP) == 26

base = prf(PMK, b"Fast-Roam Generate Base Key", AA1 + SPA + SNONCE + ANONCE, 48)
krk, btk = base[:16], base[16:]


def show(name, value):
    print(f'{name} = "{value.hex()}"')


show("WPA_STA", WPA_STA)
show("RSN_STA", RSN_STA)
show("WPA_AP", WPA_AP)
show("RSN_AP", RSN_AP)
show("KRK", krk)
show("BTK", btk)
show("PTK1_TKIP", prf0(btk, le32(1) + AA1, 64))
show("PTK1_CCMP", prf0(btk, le32(1) + AA1, 48))


def response(dot11i, rn, ptk, gtk, key_id, rsc, mic_element):
    kck, kek = ptk[:16], ptk[16:32]
    enc = rc4(le32(rn) + kek, gtk, 256)
    body = le32(rn) + bytes([0, key_id]) + rsc + len(gtk).to_bytes(2, "little")
    mac = hmac.new(kck, SPA + mic_element + body + enc, hashlib.sha1 if dot11i else hashlib.md5).digest()[:8]
    return bytes([0x9C, 28 + len(gtk), 0x00, 0x40, 0x96, 0]) + body + mac + enc


def request(rn):
    return bytes([0x9C, 24, 0x00, 0x40, 0x96, 0]) + (123456789).to_bytes(8, "little") + le32(rn) + bytes(8)


RSC = h("0102030405060000")
cases = [
    # name, 802.11i, RN, PTK length, group key, key id, element MIC_AP covers
    ("WPA_TKIP", False, 2, 64, bytes(range(0x40, 0x60)), 1, WPA_AP),
    ("RSN_CCMP", True, 7, 48, bytes(range(0x60, 0x70)), 2, RSN_AP),
    ("WPA_WORKAROUND", False, 3, 64, bytes(range(0x70, 0x90)), 1, WPA_STA[:24]),
]
for name, dot11i, rn, length, gtk, key_id, mic_element in cases:
    ptk = prf0(btk, le32(rn) + AA2, length)
    show(f"{name}_PTK", ptk)
    show(f"{name}_GTK", gtk)
    show(f"{name}_REQ", request(rn))
    show(f"{name}_RSP", response(dot11i, rn, ptk, gtk, key_id, RSC, mic_element))
